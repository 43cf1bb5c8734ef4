#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "transfer/Exchanges.h"
#include "transfer/ReplyCheck.h"
#include "transfer/SerialPort.h"
#include "transfer/SerialRequests.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {
constexpr uint32_t kFirstLookMs = 500;
constexpr uint32_t kLookAgainMs = 100;
constexpr size_t kMaxReply = 512;
} // namespace

// One unit information request on the unit's port, before anything else of the run goes
// out. The reply may come in pieces: they are gathered until the unit's STATUS accepts it
// or `waitMs` have passed since the request. A unit that does not answer in that time is
// not asked again: its version is then unknown, and the run decides what that means.
std::optional<std::u16string> ReadUnitFirmwareVersion(uint32_t waitMs)
{
    LogLineF("RUINF (unit version) Start");
    SerialPort port;
    if (!port.isOpen()) {
        LogLineF("Can not Open USB. Unit version unknown");
        return std::nullopt;
    }
    port.flush();
    const auto& request = unitInfoRequest();
    const int32_t written = port.write(request);
    LogHexDump(request.data(), static_cast<int32_t>(request.size()));
    if (written < 0) {
        LogLineF("Send Error. Unit version unknown(rtn=%d)", written);
        return std::nullopt;
    }
    const uint64_t startMs = vlx::clock().tickMs();
    vlx::clock().sleepMs(kFirstLookMs);
    std::vector<uint8_t> reply;
    std::array<uint8_t, kMaxReply> piece{};
    for (;;) {
        const int32_t received = port.read(piece);
        if (received > 0) {
            const size_t room = kMaxReply - std::min(reply.size(), kMaxReply);
            reply.insert(reply.end(), piece.begin(), piece.begin() + std::min(static_cast<size_t>(received), room));
        }
        const int32_t length = static_cast<int32_t>(reply.size());
        if (CheckReplyStatus(reply.data(), length) == 0) {
            std::u16string fwv;
            if (GetReplyParamText(reply.data(), length, u"FWV", fwv) != 0 || fwv.size() <= 2) {
                LogLineF("RUINF (unit version) without a version");
                return std::nullopt;
            }
            LogLineF("RUINF (unit version) Complete");
            // The unit reports its version behind two characters of its own.
            return fwv.substr(2);
        }
        if (vlx::clock().tickMs() - startMs >= waitMs || reply.size() >= kMaxReply) break;
        vlx::clock().sleepMs(kLookAgainMs);
    }
    LogLineF("RUINF (unit version) no answer(nRead=%d)", static_cast<int32_t>(reply.size()));
    return std::nullopt;
}
