#pragma once
// Builds the image-block request a program sends ("EFIRM" DATA = block header + 4096 data
// bytes), for tests and benchmarks that talk to the virtual unit through the real drivers.
#include <cstdint>
#include <span>
#include <vector>

namespace vlxsim {

struct BlockTags {
    int32_t n = 0, y = 0, x = 0;
};

// Block `index` of `image`, 4147 bytes, with a correct header, CRC and checksum.
std::vector<uint8_t> buildBlockRequest(std::span<const uint8_t> image, int index, BlockTags tags = {});

} // namespace vlxsim
