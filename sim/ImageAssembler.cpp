/*
 * Rebuilds an image from numbered blocks that must arrive in order. Each block passes a chain of
 * checks and the first one that fails names the fault; only a block that passes them all has its
 * data appended. Block index 0 resets the state and sets the tags and size that later blocks must
 * repeat.
 */
#include "sim/ImageAssembler.h"

#include "platform/WireLayout.h"
#include "platform/Crc16.h"

#include <algorithm>

namespace vlxsim {
namespace {

// The 32-byte block header.
using Const1 = vlx::LeField<0, uint16_t>;
using Const2 = vlx::LeField<2, uint16_t>;
using BlockNumber = vlx::LeField<4, uint16_t>;
using DataSize = vlx::LeField<6, uint16_t>;
using Crc = vlx::LeField<8, uint16_t>;
using Position = vlx::LeField<10, uint16_t>;
using TagN = vlx::LeField<12, int32_t>;
using TagY = vlx::LeField<16, int32_t>;
using TagX = vlx::LeField<20, int32_t>;
using ImageSize = vlx::LeField<24, int32_t>;
using Reserved = vlx::LeField<28, uint32_t>;

} // namespace

const char* ImageAssembler::faultName(int fault)
{
    switch (fault) {
    case Accepted: return "accepted";
    case FrameChecksum: return "frame checksum";
    case Layout: return "layout";
    case HeaderConstant: return "header constant";
    case BlockNumber: return "block number";
    case DataSize: return "data size";
    case Position: return "position";
    case TagsOrSize: return "tags or size";
    case Crc: return "crc";
    case Fill: return "fill";
    default: return "unknown";
    }
}

// Block 16 gives index 0 and block 17 gives 1; numbers below 16 come out negative and never match
// the next expected index.
int ImageAssembler::blockIndexOf(std::span<const uint8_t> value)
{
    // In front of :: only types and namespaces are looked up, so this is the header field; a bare
    // BlockNumber in these methods is the fault.
    if (!BlockNumber::fits(value.size())) return -1;
    return static_cast<int>(BlockNumber::read(value)) - kFirstBlockNumber;
}

int ImageAssembler::accept(std::span<const uint8_t> value)
{
    if (value.size() != kHeaderSize + kDataSize) return Layout;
    auto data = value.subspan(kHeaderSize);
    if (Const1::read(value) != 1 || Const2::read(value) != 1 || Reserved::read(value) != 0) return HeaderConstant;

    const int index = blockIndexOf(value);
    // The reset comes before the remaining checks, so even a first block that is then refused
    // drops the image held so far.
    if (index == 0) {   // a new image begins
        m_data.clear();
        m_accepted = 0;
        m_complete = false;
        m_tagN = TagN::read(value);
        m_tagY = TagY::read(value);
        m_tagX = TagX::read(value);
        m_size = ImageSize::read(value);
    }
    // A repeat of an accepted block is refused here, except block 16, which has just restarted the
    // count.
    if (index != m_accepted || m_complete) return BlockNumber;
    if (DataSize::read(value) != kDataSize) return DataSize;
    if (m_size <= 0 || TagN::read(value) != m_tagN || TagY::read(value) != m_tagY || TagX::read(value) != m_tagX ||
        ImageSize::read(value) != m_size)
        return TagsOrSize;

    const auto size = static_cast<size_t>(m_size);
    // Rounds up: 5000 bytes need (5000 + 4095) / 4096 = 2 blocks. A lone block counts as first, so
    // its position is 1, not 2.
    const int count = static_cast<int>((size + kDataSize - 1) / kDataSize);
    if (index >= count) return BlockNumber;
    const uint16_t expectedPosition = index == 0 ? 1 : (index == count - 1 ? 2 : 0);
    if (Position::read(value) != expectedPosition) return Position;
    if (Crc::read(value) != vlx::crc16Xmodem(data)) return Crc;

    const size_t offset = static_cast<size_t>(index) * kDataSize;
    // For 5000 bytes, block index 1 starts at offset 4096 and uses 904 bytes; the other 3192 must
    // be fill. The CRC above covers the fill too.
    const size_t used = std::min(kDataSize, size - offset);
    if (!std::all_of(data.begin() + static_cast<std::ptrdiff_t>(used), data.end(), [](uint8_t b) { return b == 0xFF; }))
        return Fill;

    m_data.insert(m_data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(used));
    ++m_accepted;
    m_complete = m_accepted == count;
    return Accepted;
}

std::vector<uint8_t> ImageAssembler::image() const { return m_data; }

} // namespace vlxsim
