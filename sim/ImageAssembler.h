#pragma once
// Checks the image blocks a unit receives and puts the image back together.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vlxsim {

class ImageAssembler {
public:
    static constexpr size_t kHeaderSize = 32;
    static constexpr size_t kDataSize = 4096;
    static constexpr uint16_t kFirstBlockNumber = 16;

    // Why a block was refused; the value is the second number of the reply STATUS.
    enum Fault : int {
        Accepted = 0,
        FrameChecksum = 1,
        Layout = 2,        // no DATA parameter, or a value that is not 32 + 4096 bytes
        HeaderConstant = 3,
        BlockNumber = 4,
        DataSize = 5,
        Position = 6,
        TagsOrSize = 7,    // tags or image size differ from the first block, or size 0
        Crc = 8,
        Fill = 9,          // bytes behind the end of the image are not 0xFF
    };
    static const char* faultName(int fault);

    // Judges one DATA value (block header + data) and keeps its data when accepted.
    // A block numbered 16 always starts a new image.
    int accept(std::span<const uint8_t> value);

    // Block index (from 0) the header of `value` names; -1 when it has no header.
    static int blockIndexOf(std::span<const uint8_t> value);

    int acceptedBlocks() const { return m_accepted; }
    bool complete() const { return m_complete; }
    std::vector<uint8_t> image() const;

private:
    std::vector<uint8_t> m_data;
    int m_accepted = 0;
    bool m_complete = false;
    int32_t m_tagN = 0, m_tagY = 0, m_tagX = 0, m_size = 0;
};

} // namespace vlxsim
