#include "platform/ShownText.h"

#include "platform/Hex.h"

namespace vlx {
namespace {

// Code points that are shown as an escape rather than as themselves.
bool escaped(char32_t cp)
{
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

// "\x1b" for a byte (a character below U+0080, or a byte that is not UTF-8), "\u009b" for a
// character from U+0080 on, appended to `out`.
template <typename String> void appendEscape(String& out, char32_t cp, bool byte)
{
    const int digits = byte ? 2 : 4;
    out.push_back('\\');
    out.push_back(byte ? 'x' : 'u');
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hexDigit(cp >> shift));
}

// The length of the valid UTF-8 sequence at the start of `s` and its code point; 0 when the
// first byte does not begin one (overlong forms, surrogates and values above U+10FFFF are
// not valid).
size_t decodeOne(std::string_view s, char32_t& cp)
{
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t length = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; cp = b0 & 0x07; min = 0x10000; }
    else return 0;
    if (s.size() < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string shownText(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        const size_t length = decodeOne(utf8.substr(i), cp);
        if (length == 0) {
            appendEscape(out, static_cast<unsigned char>(utf8[i]), true);
            ++i;
            continue;
        }
        if (escaped(cp)) appendEscape(out, cp, cp < 0x80);
        else out.append(utf8.substr(i, length));
        i += length;
    }
    return out;
}

std::u16string shownText(std::u16string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            out.push_back(c);
            out.push_back(text[++i]);
            continue;
        }
        // A surrogate without its partner is no character: shown by its value, as a byte
        // that is not UTF-8 is.
        if (escaped(c) || (c >= 0xD800 && c <= 0xDFFF)) {
            appendEscape(out, c, c < 0x80);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace vlx
