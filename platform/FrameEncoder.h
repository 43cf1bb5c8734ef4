#pragma once
// Encoding of a type-'2' T-command frame: 'T' '2', 16-bit payload length, payload (name,
// ':', then name '=' 16-bit length value for each parameter), 16-bit byte sum of the payload.
#include "platform/FrameTypes.h"
#include "platform/WireLayout.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vlx {

// Header and trailer of a type-'2' frame.
struct Type2Frame {
    using Start = LeField<0, uint8_t>;
    using Type = LeField<1, uint8_t>;
    using Length = LeField<2, uint16_t>;
    static constexpr size_t kHeaderSize = frameTypeOf('2')->headerSize;
    static constexpr size_t kChecksumSize = frameTypeOf('2')->checksumWidth;
};

struct FrameParam {
    std::string_view name;
    std::span<const uint8_t> value;
};

// Builds the frame for the command name and the parameters in the given order. The caller
// keeps each value and the whole payload within 65535 bytes.
std::vector<uint8_t> encodeType2Frame(std::string_view command, std::span<const FrameParam> params);

} // namespace vlx
