#include "check/SettingsCheckError.h"

#include "comlib/ExecResult.h"

namespace halvik::com {

CommandStatusError::CommandStatusError(const std::string& command, StatusValues status)
    : SettingsCheckError(kCode, command + " status " + std::to_string(status.first) + "-" + std::to_string(status.second)),
      m_command(command), m_status(status)
{
}

CheckFailure describeCheckFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CommandStatusError& e) {
        return {e.what(), e.code(), e.command()};
    } catch (const SettingsCheckError& e) {
        return {e.what(), e.code(), {}};
    } catch (const ExecResult& r) {
        // The text names the library call and error; the details (error number, step) may
        // stand alone when there is no text.
        std::string text = r.m_message.empty() ? "ExecResult" : r.m_message;
        for (const int32_t detail : r.m_details) text += " " + std::to_string(detail);
        return {text, r.m_result, {}};
    } catch (const ComLibException& e) {
        return {e.what(), e.m_code, {}};
    } catch (const std::exception& e) {
        return {e.what(), 0, {}};
    } catch (...) {
        return {"unknown exception", 0, {}};
    }
}

} // namespace halvik::com
