/*
 * Builds the frames that the exchanges write to the port. The fixed requests are encoded once, on
 * first use, and handed out by reference to a static vector, so callers can keep the reference and
 * resend the same bytes. A block request is built anew for each block: header and padded data are
 * laid out in one buffer, which then becomes the single parameter of the frame.
 */
#include "transfer/SerialRequests.h"

#include "platform/Crc16.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace {

// This is a view, not a copy: the text must outlive the span.
std::span<const uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::vector<uint8_t> requestWithOneParam(std::string_view command, std::string_view name, std::string_view value)
{
    const std::array<vlx::FrameParam, 1> params{{{name, asBytes(value)}}};
    return vlx::encodeType2Frame(command, params);
}

} // namespace

const std::vector<uint8_t>& waitRequest()
{
    static const std::string seconds = std::to_string(120);
    static const std::vector<uint8_t> frame = requestWithOneParam("EWAIT", "SEC", seconds);
    return frame;
}

const std::vector<uint8_t>& restartRequest()
{
    static const std::vector<uint8_t> frame = requestWithOneParam("EINIT", "MODE", "RESTART");
    return frame;
}

const std::vector<uint8_t>& unitInfoRequest()
{
    static const std::vector<uint8_t> frame = vlx::encodeType2Frame("RUINF", {});
    return frame;
}

const std::vector<uint8_t>& warningRequest()
{
    static const std::vector<uint8_t> frame = requestWithOneParam("EINIT", "MODE", "WARNING");
    return frame;
}

BlockPosition blockPosition(uint32_t index, uint32_t count)
{
    // Testing for the first block before the last is what makes a lone block First. With a count
    // of 3, the indexes give First, Middle, Last.
    if (index == 0) return BlockPosition::First;
    if (index + 1 == count) return BlockPosition::Last;
    return BlockPosition::Middle;
}

std::vector<uint8_t> buildBlockRequest(const BlockInfo& info, std::span<const uint8_t> data)
{
    // Filling with 0xFF up front provides the padding: a 5000-byte image leaves 904 bytes for its
    // second block, followed by 3192 bytes of 0xFF.
    std::vector<uint8_t> value(BlockHeader::kSize + BlockRequest::kDataSize, 0xFF);
    // Both spans point into the vector, so it must not be resized while they are in use.
    const std::span<uint8_t> header(value.data(), BlockHeader::kSize);
    const std::span<uint8_t> block(value.data() + BlockHeader::kSize, BlockRequest::kDataSize);
    std::copy_n(data.begin(), std::min(data.size(), block.size()), block.begin());

    BlockHeader::Format::write(header, 1);
    BlockHeader::Count::write(header, 1);
    // Index 0 is sent as 16 and index 65519 as 65535; a higher index would wrap in the cast.
    BlockHeader::BlockNumber::write(header, static_cast<uint16_t>(info.index + BlockRequest::kFirstBlockNumber));
    BlockHeader::DataSize::write(header, static_cast<uint16_t>(BlockRequest::kDataSize));
    // The CRC covers the padding too, so it has to be computed after the data is copied in.
    BlockHeader::Crc::write(header, vlx::crc16Xmodem(block));
    BlockHeader::Position::write(header, static_cast<uint16_t>(info.position));
    BlockHeader::TagN::write(header, info.tagN);
    BlockHeader::TagY::write(header, info.tagY);
    BlockHeader::TagX::write(header, info.tagX);
    // DataSize does not shrink for a short last block, so only this total tells where the image
    // ends.
    BlockHeader::ImageSize::write(header, info.imageSize);
    BlockHeader::Reserved::write(header, 0);

    const std::array<vlx::FrameParam, 1> params{{{"DATA", value}}};
    return vlx::encodeType2Frame("EFIRM", params);
}
