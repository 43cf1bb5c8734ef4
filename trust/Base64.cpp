/*
 * Turns base64 text into bytes by shifting six bits per character into an accumulator and taking
 * out a byte as soon as eight are there; text in any other form gives nothing.
 */
#include "trust/Base64.h"

namespace vlxtrust {
namespace {

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text)
{
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    // Only the last two characters count as padding. An '=' further forward, or one followed by a
    // letter as in "TQ=A", stays among the data, where valueOf refuses it.
    if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    const size_t data = text.size() - padding;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data; ++i) {
        const int v = valueOf(text[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        // "TQ==" gives 19 and 16, so acc is 1232 with 12 bits: the byte is 1232 >> 4 = 77 and the
        // 4 bits left are zero. "TR==" leaves a 1 there and is refused.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // Bits left over must be zero, or two texts would decode to the same bytes.
    if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

} // namespace vlxtrust
