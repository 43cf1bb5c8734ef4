#pragma once
// The requests sent to the unit over the USB-serial link, each a type-'2' frame.
#include "platform/FrameEncoder.h"
#include "platform/WireLayout.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// "EWAIT:" SEC=120 (21 bytes).
const std::vector<uint8_t>& waitRequest();
// "EINIT:" MODE=RESTART (26 bytes).
const std::vector<uint8_t>& restartRequest();
// "RUINF:" without parameters (12 bytes).
const std::vector<uint8_t>& unitInfoRequest();
// "EINIT:" MODE=WARNING (26 bytes).
const std::vector<uint8_t>& warningRequest();

// The 32-byte header in front of every image block.
struct BlockHeader {
    static constexpr size_t kSize = 32;
    using Format = vlx::LeField<0, uint16_t>;      // always 1
    using Count = vlx::LeField<2, uint16_t>;       // always 1
    using BlockNumber = vlx::LeField<4, uint16_t>; // block index + 16
    using DataSize = vlx::LeField<6, uint16_t>;    // 4096, also for the last block
    using Crc = vlx::LeField<8, uint16_t>;         // CRC-16/XMODEM of the 4096 data bytes
    using Position = vlx::LeField<10, uint16_t>;   // 1 first, 2 last, 0 otherwise
    using TagN = vlx::LeField<12, int32_t>;
    using TagY = vlx::LeField<16, int32_t>;
    using TagX = vlx::LeField<20, int32_t>;
    using ImageSize = vlx::LeField<24, int32_t>;
    using Reserved = vlx::LeField<28, uint32_t>;   // 0
    static_assert(Reserved::end == kSize);
};

// The "EFIRM:" DATA=header+data request of one block.
struct BlockRequest {
    static constexpr size_t kDataSize = 4096;
    static constexpr size_t kHeaderOffset = 17; // 'T' '2' length "EFIRM:" "DATA=" value length
    static constexpr size_t kDataOffset = kHeaderOffset + BlockHeader::kSize;
    static constexpr size_t kFrameSize = kDataOffset + kDataSize + vlx::Type2Frame::kChecksumSize;
    // Block numbers start at 16 and must fit their 16-bit field.
    static constexpr uint32_t kFirstBlockNumber = 16;
    static constexpr uint32_t kMaxBlockCount = 0xFFFFu - kFirstBlockNumber + 1;
};

enum class BlockPosition : uint16_t { Middle = 0, First = 1, Last = 2 };

struct BlockInfo {
    uint32_t index = 0;        // below BlockRequest::kMaxBlockCount
    BlockPosition position = BlockPosition::Middle;
    int32_t tagN = 0;
    int32_t tagY = 0;
    int32_t tagX = 0;
    int32_t imageSize = 0;
};

// The position of block `index` of `count`: a single block counts as the first.
BlockPosition blockPosition(uint32_t index, uint32_t count);

// The request for one block; `data` (at most 4096 bytes) is filled up with 0xFF.
std::vector<uint8_t> buildBlockRequest(const BlockInfo& info, std::span<const uint8_t> data);
