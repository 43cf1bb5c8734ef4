#include "comlib/FrameFormat.h"
#include "comlib/Tcmd.h"
#include "platform/WireLayout.h"

#include <limits>

namespace halvik::com {

std::pair<int32_t, int32_t> Tcmd::extractTcmdPrmsFrame(const std::vector<uint8_t>& frame, ErrorFactory error)
{
    if (frame.size() < 5) throw error(1);
    if (frame[0] != kFrameStart) throw error(2);
    const auto type = frameTypeOf(frame[1]);
    if (!type) throw error(3);

    const size_t lengthEnd = kFrameLengthOffset + type->lengthWidth;
    if (lengthEnd > frame.size()) throw error(4);
    const uint64_t length = vlx::readLe(frame, kFrameLengthOffset, type->lengthWidth);
    // Computed in 64 bits: a 32-bit declared length cannot wrap the expected size around.
    const uint64_t expected = type->headerSize + length + type->checksumWidth;
    if (expected != frame.size() || expected > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
        throw error(4);

    const size_t begin = type->headerSize;
    const size_t end = begin + static_cast<size_t>(length);
    uint64_t sum = 0;
    for (size_t i = begin; i < end; ++i) sum += frame[i];

    if (type->checksumWidth > 0) {
        const uint64_t mask = type->checksumWidth == 4 ? 0xFFFFFFFFu : (uint64_t{1} << (8 * type->checksumWidth)) - 1;
        const uint64_t stored = vlx::readLe(frame, end, type->checksumWidth);
        if (stored != (sum & mask)) throw error(type->checksumSubcode);
    }
    return {static_cast<int32_t>(begin), static_cast<int32_t>(end)};
}

} // namespace halvik::com
