/*
 * Converts text between UTF-8 and UTF-16 and formats it printf-style. The converters check each
 * code point and replace bad input with U+FFFD instead of failing; the append helpers rely on that
 * check and only encode. UTF-16 formatting runs through both converters around vsnprintf, so a
 * narrow %s argument is read as UTF-8.
 */
#include "platform/Text.h"

#include <cstdio>
#include <vector>

namespace vlx {
namespace {

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For U+1F600 this leaves 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string fromUtf8(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        // The smallest code point that needs this many bytes. Overlong forms fall below it and are
        // refused, such as C0 80, which decodes to 0.
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
        else { out.push_back(0xFFFD); ++i; continue; }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            if (j >= n || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
        }
        if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // A complete sequence with a forbidden value is skipped whole. A broken one is skipped
            // only up to the byte that broke it, which is then decoded afresh: E2 82 41 gives one
            // U+FFFD and then 'A'.
            i = ok ? j : (j > i + 1 ? j : i + 1);
            continue;
        }
        appendUtf16(out, cp);
        i = j;
    }
    return out;
}

std::string toUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // The bounds test has to come before s[i + 1] is read. A high surrogate at the end of the
        // text falls to the next branch and becomes U+FFFD.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

std::u16string fromBytes(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    // Without the cast, a platform with signed char would turn byte 0xE9 into U+FFE9 instead of
    // U+00E9.
    for (char ch : s) out.push_back(static_cast<unsigned char>(ch));
    return out;
}

std::u16string vformatText(std::u16string_view format, va_list args)
{
    const std::string fmt = toUtf8(format);
    va_list copy;
    // Measuring uses up the list it is given, so it gets the copy and `args` stays unread for the
    // call that writes.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, fmt.c_str(), copy);
    va_end(copy);
    // Covers both an empty result and a formatting error, which the caller cannot tell apart.
    if (needed <= 0) return {};
    std::vector<char> buf(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buf.data(), buf.size(), fmt.c_str(), args);
    return fromUtf8(std::string_view(buf.data(), static_cast<size_t>(needed)));
}

std::u16string formatText(std::u16string_view format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string out = vformatText(format, args);
    va_end(args);
    return out;
}

std::string vformatNarrow(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        // One more for the terminator vsnprintf writes; the second resize cuts it off again, so
        // "abc" is written into 4 and ends up 3 long.
        out.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(needed));
    }
    return out;
}

std::string formatNarrow(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string out = vformatNarrow(format, args);
    va_end(args);
    return out;
}

} // namespace vlx
