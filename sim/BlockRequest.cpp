/*
 * Packs one 4096-byte slice of an image into a complete request frame. The block value (header,
 * then data) is finished first because its CRC covers the data, and is then copied behind the
 * command text. The frame's length and its 16-bit byte sum come last, since both are computed from
 * the copied bytes.
 */
#include "sim/BlockRequest.h"

#include "platform/WireLayout.h"
#include "platform/Crc16.h"
#include "sim/ImageAssembler.h"

#include <algorithm>
#include <string_view>

namespace vlxsim {

std::vector<uint8_t> buildBlockRequest(std::span<const uint8_t> image, int index, BlockTags tags)
{
    constexpr size_t kData = ImageAssembler::kDataSize;
    // Rounds up, so an image of 4097 bytes counts as 2 blocks.
    const size_t count = (image.size() + kData - 1) / kData;
    const size_t offset = static_cast<size_t>(index) * kData;
    // The 0xFF fill stays behind a short last slice; an index past the image gives a block of
    // nothing else. The CRC below covers this padding too.
    std::vector<uint8_t> value(ImageAssembler::kHeaderSize + kData, 0xFF);
    if (offset < image.size())
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), std::min(kData, image.size() - offset),
                    value.begin() + ImageAssembler::kHeaderSize);
    std::span<uint8_t> header(value.data(), ImageAssembler::kHeaderSize);
    std::fill(header.begin(), header.end(), uint8_t{0});
    vlx::LeField<0, uint16_t>::write(header, 1);
    vlx::LeField<2, uint16_t>::write(header, 1);
    vlx::LeField<4, uint16_t>::write(header, static_cast<uint16_t>(index + ImageAssembler::kFirstBlockNumber));
    vlx::LeField<6, uint16_t>::write(header, static_cast<uint16_t>(kData));
    vlx::LeField<8, uint16_t>::write(header, vlx::crc16Xmodem(std::span<const uint8_t>(value).subspan(ImageAssembler::kHeaderSize)));
    // An image of 10000 bytes has 3 blocks, which carry 1, 0 and 2. A single block is marked 1,
    // because index 0 is tested first.
    const uint16_t position = index == 0 ? 1 : (static_cast<size_t>(index) + 1 == count ? 2 : 0);
    vlx::LeField<10, uint16_t>::write(header, position);
    vlx::LeField<12, int32_t>::write(header, tags.n);
    vlx::LeField<16, int32_t>::write(header, tags.y);
    vlx::LeField<20, int32_t>::write(header, tags.x);
    vlx::LeField<24, int32_t>::write(header, static_cast<int32_t>(image.size()));

    constexpr std::string_view kHead = "EFIRM:DATA=";
    std::vector<uint8_t> frame{'T', '2', 0, 0};
    frame.reserve(4 + kHead.size() + 2 + value.size() + 2);
    for (char c : kHead) frame.push_back(static_cast<uint8_t>(c));
    frame.push_back(static_cast<uint8_t>(value.size() & 0xFF));
    frame.push_back(static_cast<uint8_t>(value.size() >> 8));
    frame.insert(frame.end(), value.begin(), value.end());
    // Set before the two sum bytes are appended: of the 4147 bytes it counts 4141, leaving out the
    // 4-byte prefix and the sum.
    vlx::LeField<2, uint16_t>::write(frame, static_cast<uint16_t>(frame.size() - 4));
    uint32_t sum = 0;
    for (size_t i = 4; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    return frame;
}

} // namespace vlxsim
