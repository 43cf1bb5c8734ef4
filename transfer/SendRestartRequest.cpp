#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "transfer/Exchanges.h"
#include "transfer/SerialPort.h"
#include "transfer/SerialRequests.h"
#include "transfer/UpdateStatus.h"

#include <array>

// Tells the unit to restart into its new firmware. The reply is awaited briefly but not
// judged: the unit goes down, and only the version read-back shows whether it came back.
int32_t SendRestartRequest()
{
    constexpr int kWriteTries = 3;
    constexpr int kReads = 5;

    LogLineF("Reboot Start");
    SerialPort port;
    if (!port.isOpen()) return UpdateStatus::OpenFailed;
    port.flush();

    const auto& request = restartRequest();
    for (int32_t i = 0;;) {
        const int32_t written = port.write(request);
        LogHexDump(request.data(), static_cast<int32_t>(request.size()));
        if (written >= 0) {
            LogLineF("HvVLX730_SendComm Success(i=%d)", i);
            break;
        }
        LogLineF("HvVLX730_SendComm Error(i=%d rtn=%d)", i, written);
        vlx::clock().sleepMs(100);
        if (++i == kWriteTries) return UpdateStatus::RestartWriteFailed;
    }

    std::array<uint8_t, 64> reply{};
    for (int z = 0; z < kReads; ++z) {
        if (port.read(reply) != 0) break;
        vlx::clock().sleepMs(50);
    }
    return UpdateStatus::Restarting;
}
