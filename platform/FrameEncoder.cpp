/*
 * Builds a frame in one pass over a single buffer: the payload length is worked out first, because
 * the header goes in before the payload, and the checksum is taken last from the bytes written.
 */
#include "platform/FrameEncoder.h"

#include "platform/ByteSum.h"

namespace vlx {

std::vector<uint8_t> encodeType2Frame(std::string_view command, std::span<const FrameParam> params)
{
    // The 1 is the ':' and the 3 are '=' plus two length bytes. Command "AB" with parameter "X" of
    // 2 bytes gives 3 + 6 = 9, so the frame takes 4 + 9 + 2 = 15 bytes.
    size_t payloadSize = command.size() + 1;
    for (const auto& p : params) payloadSize += p.name.size() + 3 + p.value.size();

    std::vector<uint8_t> frame(Type2Frame::kHeaderSize);
    frame.reserve(Type2Frame::kHeaderSize + payloadSize + Type2Frame::kChecksumSize);
    Type2Frame::Start::write(frame, 'T');
    Type2Frame::Type::write(frame, '2');
    Type2Frame::Length::write(frame, static_cast<uint16_t>(payloadSize));

    frame.insert(frame.end(), command.begin(), command.end());
    frame.push_back(':');
    for (const auto& p : params) {
        frame.insert(frame.end(), p.name.begin(), p.name.end());
        frame.push_back('=');
        frame.push_back(static_cast<uint8_t>(p.value.size() & 0xFF));
        frame.push_back(static_cast<uint8_t>((p.value.size() >> 8) & 0xFF));
        frame.insert(frame.end(), p.value.begin(), p.value.end());
    }
    const auto sum = static_cast<uint16_t>(
        byteSumField(std::span<const uint8_t>(frame).subspan(Type2Frame::kHeaderSize), Type2Frame::kChecksumSize));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    return frame;
}

} // namespace vlx
