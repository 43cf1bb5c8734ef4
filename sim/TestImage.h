#pragma once
// A deterministic firmware image for tests and benchmarks: every block differs, so a block
// sent twice or out of order shows in the reassembled image.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vlxsim {

inline std::vector<uint8_t> patternImage(size_t size)
{
    std::vector<uint8_t> image(size);
    uint32_t x = 0x12345678;
    for (auto& b : image) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return image;
}

} // namespace vlxsim
