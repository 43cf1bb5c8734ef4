#pragma once
// Where an image block sits in its request frame ("EFIRM:DATA=" and the block), so that a
// recording can leave the image's bytes out and keep what tells the blocks apart.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vlxrec {

inline constexpr std::string_view kBlockRequestHead = "EFIRM:DATA=";
// 'T' '2', the 16-bit length, the head, the value's 16-bit length, the block's header
// (numbers, data size, the data's CRC, position, image size).
inline constexpr size_t kBlockKeptPrefix = 4 + kBlockRequestHead.size() + 2 + 28;
inline constexpr size_t kBlockChecksum = 2;

inline bool isImageBlock(std::span<const uint8_t> frame)
{
    if (frame.size() < kBlockKeptPrefix + kBlockChecksum || frame[0] != 'T' || frame[1] != '2') return false;
    return std::string_view(reinterpret_cast<const char*>(frame.data()) + 4, kBlockRequestHead.size()) == kBlockRequestHead;
}

} // namespace vlxrec
