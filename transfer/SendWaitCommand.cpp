#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "transfer/Exchanges.h"
#include "transfer/ReplyCheck.h"
#include "transfer/SerialPort.h"
#include "transfer/SerialRequests.h"
#include "transfer/UpdateStatus.h"

#include <array>

// Asks the unit to wait 120 s for the update. The result is only logged by the caller.
int32_t SendWaitCommand()
{
    LogLineF("EWAIT Start");
    SerialPort port;
    if (!port.isOpen()) {
        LogLineF("Can not Open USB. Reboot...");
        return UpdateStatus::OpenFailed;
    }
    LogLineF("USB Open Success");
    port.flush();

    const auto& request = waitRequest();
    const int32_t written = port.write(request);
    LogHexDump(request.data(), static_cast<int32_t>(request.size()));
    if (written < 0) {
        LogLineF("Send Error. (rtn=%d)", written);
        return UpdateStatus::BlockWriteFailed;
    }
    LogLineF("HvVLX730_SendComm Success");
    vlx::clock().sleepMs(500);

    // One read only: a reply later than 0.5 s is not seen.
    std::array<uint8_t, 64> reply{};
    const int32_t received = port.read(reply);
    LogLineF("Recv Success(nRead=%d)", received);
    port.close();

    const int32_t check = CheckReplyStatus(reply.data(), received);
    if (check != 0) {
        LogLineF("Receive Check Error(rtn=%d)", check);
        return UpdateStatus::ReplyRejected;
    }
    LogLineF("EWAIT Complete");
    return UpdateStatus::Success;
}
