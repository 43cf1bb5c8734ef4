#include "record/FrameText.h"

#include "platform/Hex.h"

namespace vlxrec {

std::string frameText(std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 2);
    for (uint8_t b : bytes) {
        if (b == '\\') {
            text += "\\\\";
        } else if (b >= 0x20 && b < 0x7f) {
            text += static_cast<char>(b);
        } else {
            text += "\\x";
            text += kDigits[b >> 4];
            text += kDigits[b & 0xf];
        }
    }
    return text;
}

std::optional<std::vector<uint8_t>> frameBytes(std::string_view text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            bytes.push_back(static_cast<uint8_t>(c));
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            bytes.push_back('\\');
            ++i;
            continue;
        }
        if (i + 3 >= text.size()) return std::nullopt;
        const auto byte = vlx::bytesOfHex(text.substr(i + 2, 2));
        if (text[i + 1] != 'x' || !byte) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>((*byte)[0]));
        i += 3;
    }
    return bytes;
}

} // namespace vlxrec
