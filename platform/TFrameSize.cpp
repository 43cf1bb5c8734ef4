/*
 * Sizes a frame from however many bytes have arrived, testing them in order, so a caller can ask
 * again with more input after NeedMore.
 */
#include "platform/TFrameSize.h"

#include "platform/FrameTypes.h"
#include "platform/WireLayout.h"

namespace vlx {

TFrameSize probeTFrame(std::span<const uint8_t> bytes)
{
    if (bytes.empty()) return {TFrameSize::Kind::NeedMore, 0};
    // Checked before the second byte is required, so one wrong byte is enough to answer NotFrame.
    if (bytes[0] != kFrameStart) return {TFrameSize::Kind::NotFrame, 0};
    if (bytes.size() < 2) return {TFrameSize::Kind::NeedMore, 0};
    const auto type = frameTypeOf(bytes[1]);
    if (!type) return {TFrameSize::Kind::NotFrame, 0};
    if (bytes.size() < type->headerSize) return {TFrameSize::Kind::NeedMore, 0};
    const uint64_t payload = readLe(bytes, kFrameLengthOffset, type->lengthWidth);
    return {TFrameSize::Kind::Known, type->headerSize + payload + type->checksumWidth};
}

} // namespace vlx
