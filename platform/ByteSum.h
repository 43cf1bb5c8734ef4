#pragma once
// The checksum of T-command frames: the plain sum of the payload bytes, stored little-endian
// in as many bytes as the frame type gives it (the sum is cut to that width).
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>

namespace vlx {

inline uint64_t byteSum(std::span<const uint8_t> bytes)
{
    return std::accumulate(bytes.begin(), bytes.end(), uint64_t{0});
}

// The sum as it is stored in a checksum field of `width` bytes (1..8).
inline uint64_t byteSumField(std::span<const uint8_t> bytes, size_t width)
{
    const uint64_t sum = byteSum(bytes);
    return width >= 8 ? sum : sum & ((uint64_t{1} << (8 * width)) - 1);
}

} // namespace vlx
