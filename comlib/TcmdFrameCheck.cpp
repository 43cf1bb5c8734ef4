/*
 * Checks a received frame from the outside in: minimum size, start byte, type, declared length,
 * then checksum. The type entry supplies the field widths, so one path serves every known type.
 * The offsets returned are the range that parseTcmdPrmsFrame takes.
 */
#include "comlib/Tcmd.h"
#include "platform/ByteSum.h"
#include "platform/FrameTypes.h"
#include "platform/WireLayout.h"

#include <limits>

namespace halvik::com {

std::pair<int32_t, int32_t> Tcmd::extractTcmdPrmsFrame(const std::vector<uint8_t>& frame, ErrorFactory error)
{
    if (frame.size() < 5) throw error(1);
    if (frame[0] != vlx::kFrameStart) throw error(2);
    const auto type = vlx::frameTypeOf(frame[1]);
    if (!type) throw error(3);

    const size_t lengthEnd = vlx::kFrameLengthOffset + type->lengthWidth;
    // A four-byte length field can reach past a five-byte frame, so this comes before readLe.
    if (lengthEnd > frame.size()) throw error(4);
    const uint64_t length = vlx::readLe(frame, vlx::kFrameLengthOffset, type->lengthWidth);
    // Computed in 64 bits: a 32-bit declared length cannot wrap the expected size around.
    const uint64_t expected = type->headerSize + length + type->checksumWidth;
    // Equality rejects both truncated frames and trailing bytes; the upper limit keeps the
    // returned offsets within int32_t.
    if (expected != frame.size() || expected > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw error(4);

    const size_t begin = type->headerSize;
    const size_t end = begin + static_cast<size_t>(length);
    if (type->checksumWidth > 0) {
        const auto payload = std::span<const uint8_t>(frame).subspan(begin, end - begin);
        const uint64_t stored = vlx::readLe(frame, end, type->checksumWidth);
        if (stored != vlx::byteSumField(payload, type->checksumWidth)) throw error(type->checksumSubcode);
    }
    return {static_cast<int32_t>(begin), static_cast<int32_t>(end)};
}

} // namespace halvik::com
