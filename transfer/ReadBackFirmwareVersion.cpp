#include "transfer/RunObserver.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "platform/Hex.h"
#include "transfer/Exchanges.h"
#include "transfer/ReplyCheck.h"
#include "transfer/SerialPort.h"
#include "transfer/SerialRequests.h"
#include "transfer/UpdateStatus.h"

#include <array>
#include <optional>

namespace {

using Reply = std::array<uint8_t, 512>;
constexpr uint32_t kAttemptPauseMs = 1000;

// Polls the restarted unit with the unit information request until a reply is accepted
// (the port is then left open and the reply's length returned) or more than nWaitSec whole
// seconds have passed (nothing). The time is the monotonic tick: a step of the wall clock
// (NTP, a manual change) must neither stretch the wait, with the unit's run lock held, nor
// cut it short.
std::optional<int32_t> waitForUnitInformation(std::optional<SerialPort>& port, Reply& reply, int32_t nWaitSec)
{
    const uint64_t startMs = vlx::clock().tickMs();
    const auto waitedTooLong = [&] {
        return static_cast<int64_t>((vlx::clock().tickMs() - startMs) / 1000) > static_cast<int64_t>(nWaitSec);
    };
    for (int32_t attempt = 1;; ++attempt) {
        port.emplace();
        if (!port->isOpen()) {
            LogLineF("Can not Open USB. Reboot...");
            runObserver().onReadBackTry(attempt, false);
            vlx::clock().sleepMs(kAttemptPauseMs);
        } else {
            LogLineF("USB Open Success");
            port->flush();
            const auto& request = unitInfoRequest();
            const int32_t written = port->write(request);
            LogHexDump(request.data(), static_cast<int32_t>(request.size()));
            if (written < 0) {
                LogLineF("Send Error. Reboot...(rtn=%d)", written);
                runObserver().onReadBackTry(attempt, false);
                port.reset();
                vlx::clock().sleepMs(kAttemptPauseMs);
            } else {
                LogLineF("HvVLX730_SendComm Success");
                vlx::clock().sleepMs(500);
                const int32_t received = port->read(reply);
                LogLineF("Recv Success(nRead=%d)", received);
                const int32_t check = CheckReplyStatus(reply.data(), received);
                runObserver().onReadBackTry(attempt, check == 0);
                if (check == 0) return received;
                LogLineF("Receive Check Error Reboot...(rtn=%d)", check);
                port.reset();
                vlx::clock().sleepMs(kAttemptPauseMs);
            }
        }
        port.reset();
        if (waitedTooLong()) return std::nullopt;
    }
}

// The run of hexadecimal digits at the start of the text ("0x" + text read with base
// detection), saturating at 4294967295; 0 without digits.
uint32_t parseSerialNumber(std::u16string_view text)
{
    uint64_t value = 0;
    for (const char16_t c : text) {
        const int digit = vlx::hexValue(c);
        if (digit < 0) break;
        value = value * 16 + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

} // namespace

// Waits for the restarted unit, reads its firmware version and serial number, compares the
// version with the control file's and sends the warning request.
int32_t ReadBackFirmwareVersion(int32_t nWaitSec, std::u16string_view expected, std::atomic<uint32_t>& serial)
{
    LogLineF("RUINF Start");
    std::optional<SerialPort> port;
    Reply reply{};
    const auto received = waitForUnitInformation(port, reply, nWaitSec);
    if (!received) {
        LogLineF("Reboot Wait Timeout.");
        return UpdateStatus::RebootTimeout;
    }
    LogLineF("RUINF Complete");

    // The unit reports its version behind two characters of its own.
    int32_t versionResult = UpdateStatus::VersionMissing;
    std::u16string fwv;
    if (GetReplyParamText(reply.data(), *received, u"FWV", fwv) == 0) {
        const std::u16string_view version = fwv.size() > 2 ? std::u16string_view(fwv).substr(2) : std::u16string_view();
        versionResult = version == expected ? UpdateStatus::Success : UpdateStatus::VersionMismatch;
        runObserver().onVersionReported(version);
    }
    std::u16string ser;
    GetReplyParamText(reply.data(), *received, u"SER", ser);
    serial.store(parseSerialNumber(ser));

    // The warning request goes out on the still open port after every accepted reply.
    const auto& request = warningRequest();
    const int32_t written = port->write(request);
    LogHexDump(request.data(), static_cast<int32_t>(request.size()));
    if (written < 0) LogLineF("Send Error. EINIT-WARNING(rtn=%d)", written);
    else LogLineF("HvVLX730_SendComm EINIT-WARNING Success");
    vlx::clock().sleepMs(500);
    const int32_t warningReceived = port->read(reply);
    LogLineF("Recv Success EINIT-WARNING(nRead=%d)", warningReceived);
    const int32_t check = CheckReplyStatus(reply.data(), warningReceived);
    if (check != 0) {
        LogLineF("Receive Check Error EINIT-WARNING(rtn=%d)", check);
        return UpdateStatus::ReplyRejected;
    }
    return versionResult;
}
