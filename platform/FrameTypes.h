#pragma once
// The kinds of T-command frame: 'T', a type character, a little-endian payload length whose
// width the type fixes, the payload, and a byte-sum checksum of the payload.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vlx {

struct FrameType {
    uint8_t typeChar;
    size_t lengthWidth;      // bytes of the length field at offset 2
    size_t headerSize;       // 2 + lengthWidth
    size_t checksumWidth;    // 0: no checksum field
    int32_t checksumSubcode; // sub-code of a checksum mismatch
};

inline constexpr size_t kFrameLengthOffset = 2;
inline constexpr uint8_t kFrameStart = 'T';

constexpr std::optional<FrameType> frameTypeOf(uint8_t typeChar)
{
    switch (typeChar) {
    case '1': return FrameType{'1', 1, 3, 1, 5};
    case '2': return FrameType{'2', 2, 4, 2, 6};
    case '4': return FrameType{'4', 4, 6, 4, 7};
    case 'E': return FrameType{'E', 4, 6, 0, 0};
    default: return std::nullopt;
    }
}

} // namespace vlx
