#pragma once
// Why the settings check gave up, as an exception and as a text for the log.
#include "comlib/TcmdPrms.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace halvik::com {

// The check stopped before it had all four groups: -1 (no unit), -2 (serial numbers
// unreadable), -3 (this serial not connected) or -4 (a command's reply status not success).
class SettingsCheckError : public std::runtime_error {
public:
    SettingsCheckError(int32_t code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    int32_t code() const { return m_code; }

private:
    int32_t m_code;
};

// A command the unit answered with a status other than success. Carries the command's name
// and status only: the reply's other values may be secrets.
class CommandStatusError : public SettingsCheckError {
public:
    static constexpr int32_t kCode = -4;
    CommandStatusError(const std::string& command, StatusValues status);
    const std::string& command() const { return m_command; }
    StatusValues status() const { return m_status; }

private:
    std::string m_command;
    StatusValues m_status;
};

// The text and code of a failure caught from the check, for the log: the exception's text
// (or its kind and details where it has no text) and its code (0 where it has none).
struct CheckFailure {
    std::string text;
    int32_t code = 0;
    std::string command;   // the command whose reply status was not success; empty otherwise
};
CheckFailure describeCheckFailure(const std::exception_ptr& failure);

} // namespace halvik::com
