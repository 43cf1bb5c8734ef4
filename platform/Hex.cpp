#include "platform/Hex.h"

namespace vlx {

char hexDigit(unsigned value, HexCase letters)
{
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    return (letters == HexCase::Upper ? kUpper : kLower)[value & 0x0F];
}

int hexValue(char32_t c)
{
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

std::string hexOf(std::span<const uint8_t> bytes, HexCase letters)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        text += hexDigit(b >> 4, letters);
        text += hexDigit(b, letters);
    }
    return text;
}

std::string hexOf(std::string_view bytes, HexCase letters)
{
    return hexOf({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, letters);
}

std::optional<std::string> bytesOfHex(std::string_view text)
{
    if (text.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexValue(static_cast<unsigned char>(text[i]));
        const int low = hexValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

} // namespace vlx
