/*
 * Finds the unit by serial number among those connected by USB, reads its four settings groups
 * through one executor, and passes them to the advisory rule. Steps run in a fixed order, each
 * needing the one before: count, serial table, match, open, four reads. Failures leave only as
 * exceptions, so a returned answer always rests on four successful replies.
 */
#include "check/FtpSettingsCheck.h"

#include "check/FtpGuidanceDecision.h"
#include "check/SettingsCheckError.h"
#include "comlib/Executor730.h"
#include "platform/HvVLX730Comm.h"

#include <algorithm>
#include <array>

namespace halvik::com {

namespace {

constexpr uint16_t kProductId = 0x0501;
constexpr int32_t kEnumerateFlag = 1;
constexpr int32_t kTableSize = 256;

[[noreturn]] void fail(int32_t code)
{
    throw SettingsCheckError(code, "ftpSettingsNeedGuidance : " + std::to_string(code));
}

// The status is looked at only once the exchange itself succeeded. The two failures differ in
// type: a failed exchange throws the ExecResult, a refused command throws CommandStatusError with
// its name.
void run(VLX730::Executor730& executor, Tcmd& cmd)
{
    ExecResult result = executor.execute(cmd);
    if (result.m_result != ExecResult::Success) throw result;
    if (!cmd.isStatusOk()) throw CommandStatusError(cmd.getCmdName(), cmd.m_status);
}

} // namespace

SettingsGroups readSettingsGroups(uint32_t serial)
{
    auto& api = hvVLX730Api();
    std::array<uint8_t, kTableSize> connectBuffer{};
    // Only the returned count is used; the buffer's contents are not read.
    if (api.getConnectNum(connectBuffer.data(), kTableSize, kProductId, kEnumerateFlag) <= 0) fail(-1);

    std::array<uint32_t, kTableSize> serials{};
    if (api.getSerial(serials.data(), kTableSize, kProductId, kEnumerateFlag) == 0) fail(-2);
    // Only the entries the library filled count; the table's unused entries are 0, so a
    // serial number never read (0) must not match them.
    const bool connected = std::any_of(serials.begin(), serials.end(),
                                       [serial](uint32_t entry) { return entry != 0 && entry == serial; });
    if (!connected) fail(-3);

    SettingsGroups groups;
    {
        VLX730::Executor730 executor;
        ExecResult opened = executor.open(serial);
        if (opened.m_result != ExecResult::Success) throw opened;
        run(executor, groups.currentValues);
        run(executor, groups.warnings);
        run(executor, groups.recordedData);
        run(executor, groups.servers);
    } // the executor closes the channel here, and while an exception leaves the block
    return groups;
}

bool ftpGuidanceNeeded(const SettingsGroups& groups)
{
    // Four arguments select the overload from FtpGuidanceDecision.h, so this does not call itself.
    return ftpGuidanceNeeded(groups.currentValues, groups.warnings, groups.recordedData, groups.servers);
}

bool ftpSettingsNeedGuidance(uint32_t serial)
{
    return ftpGuidanceNeeded(readSettingsGroups(serial));
}

} // namespace halvik::com
