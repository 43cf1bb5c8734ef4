#include "transfer/RunObserver.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "transfer/Exchanges.h"
#include "transfer/FirmwareImage.h"
#include "transfer/ReplyCheck.h"
#include "transfer/SerialPort.h"
#include "transfer/SerialRequests.h"
#include "transfer/UpdateStatus.h"

#include <algorithm>
#include <array>

namespace {

constexpr int kTriesPerBlock = 3;
constexpr int kReadsPerTry = 5;
constexpr uint32_t kRetryPauseMs = 100;

// Writes one try of block `i`. 0 when it went out, else -10 (after the pause before the next try).
int32_t writeBlock(SerialPort& port, const std::vector<uint8_t>& request, int32_t i)
{
    const int32_t written = port.write(request);
    if (written < 0) {
        LogLineF("HvVLX730_SendComm Error(i=%d rtn=%d)", i, written);
        vlx::clock().sleepMs(kRetryPauseMs);
        return UpdateStatus::BlockWriteFailed;
    }
    LogLineF("HvVLX730_SendComm Success(i=%d)", i);
    return UpdateStatus::Success;
}

// Waits for the reply to block `i`, just written, and judges it. 0 when accepted, else -11
// (no reply) or -12 (reply not accepted), after the pause before the next try.
int32_t awaitAcceptance(SerialPort& port, int32_t i)
{
    std::array<uint8_t, 64> reply{};
    int32_t received = 0;
    for (int z = 0; z < kReadsPerTry; ++z) {
        received = port.read(reply);
        if (received != 0) break;
        LogLineF("HvVLX730_RecvComm Wait(z=%d)", z);
        vlx::clock().sleepMs(100);
    }
    if (received == 0) {
        LogLineF("HvVLX730_RecvComm Error(i=%d rtn=%d)", i, received);
        vlx::clock().sleepMs(kRetryPauseMs);
        return UpdateStatus::BlockNoReply;
    }
    LogLineF("HvVLX730_RecvComm Success(i=%d)", i);

    const int32_t check = CheckReplyStatus(reply.data(), received);
    if (check != 0) {
        LogLineF("Receive Check Error(i=%d rtn=%d)", i, check);
        vlx::clock().sleepMs(kRetryPauseMs);
        return UpdateStatus::ReplyRejected;
    }
    return UpdateStatus::Success;
}

} // namespace

// Sends the image in 4096-byte blocks, each acknowledged by the unit and tried up to three
// times.
int32_t SendFirmwareBlocks(const FirmwareJob& job, const FirmwareProgress& progress)
{
    LogLineF("Firmware Send Therad Start");

    SerialPort port;
    if (!port.isOpen()) return UpdateStatus::OpenFailed;
    port.flush();

    // An image that could not be read (or is too large for the block header's fields) is
    // reported only now, after the port opened, as it always was.
    if (!job.image || static_cast<int64_t>(job.image->size()) > kMaxFirmwareImageSize) return UpdateStatus::ImageUnreadable;
    const std::span<const uint8_t> image = job.image->bytes();
    const auto imageSize = static_cast<int32_t>(image.size());
    const auto blockCount = static_cast<uint32_t>((image.size() + BlockRequest::kDataSize - 1) / BlockRequest::kDataSize);
    progress.imageSize.store(imageSize, std::memory_order_relaxed);
    progress.blockCount.store(static_cast<int32_t>(blockCount), std::memory_order_relaxed);

    const auto requestFor = [&](uint32_t index) {
        const size_t offset = size_t{index} * BlockRequest::kDataSize;
        const std::span<const uint8_t> data(image.data() + offset,
                                            std::min(BlockRequest::kDataSize, image.size() - offset));
        const BlockInfo info{index, blockPosition(index, blockCount), job.tagN, job.tagY, job.tagX, imageSize};
        return buildBlockRequest(info, data);
    };

    // Each block's request (its copy, CRC and checksum) is built while the unit works on the
    // block before it, so that it goes out as soon as that block's reply is in.
    std::vector<uint8_t> request = blockCount > 0 ? requestFor(0) : std::vector<uint8_t>{};
    int32_t result = UpdateStatus::Success;
    for (uint32_t index = 0; index < blockCount; ++index) {
        const auto i = static_cast<int32_t>(index);
        std::vector<uint8_t> next;

        // The result of the third failed try ends the transfer.
        int tries = 0;
        while (tries < kTriesPerBlock) {
            ++tries;
            result = writeBlock(port, request, i);
            if (result != UpdateStatus::Success) continue;
            if (next.empty() && index + 1 < blockCount) next = requestFor(index + 1);
            result = awaitAcceptance(port, i);
            if (result == UpdateStatus::Success) break;
        }
        if (result != UpdateStatus::Success) {
            runObserver().onBlockFailed(i, static_cast<int32_t>(blockCount), tries, result);
            break;
        }

        LogLineF("Firmware Write Complete(i=%d)", i);
        progress.blockDone.store(i, std::memory_order_relaxed);
        const auto sent = std::min<int64_t>(int64_t{index + 1} * int64_t{BlockRequest::kDataSize}, imageSize);
        runObserver().onBlock(i, static_cast<int32_t>(blockCount), sent);
        request = std::move(next);
    }
    return result;
}
