// Outside text made safe to show: any bytes as UTF-8 text, and the same bytes as UTF-16 code
// units. What comes out is valid UTF-8 (or UTF-16 without a lone surrogate) holding no
// character a terminal acts on, showing it again changes nothing, and a text that had
// nothing to escape comes out as it went in. The UTF-16 form escapes as the UTF-8 form does.
#include "FuzzCheck.h"
#include "platform/ShownText.h"
#include "platform/Text.h"

#include <string>

namespace {

// The characters that must never be shown as themselves.
bool active(char32_t c)
{
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

bool validUtf8(const std::string& s) { return vlx::toUtf8(vlx::fromUtf8(s)) == s; }

// No active character and no lone surrogate.
bool inert(const std::u16string& s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || active(c)) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string shown = vlx::shownText(bytes);
    FUZZ_CHECK(validUtf8(shown));
    FUZZ_CHECK(inert(vlx::fromUtf8(shown)));
    FUZZ_CHECK(vlx::shownText(shown) == shown);
    if (validUtf8(bytes) && inert(vlx::fromUtf8(bytes))) FUZZ_CHECK(shown == bytes);

    // Text that came through the core's UTF-8 reading is shown alike in either form.
    const std::u16string wide = vlx::fromUtf8(bytes);
    FUZZ_CHECK(vlx::toUtf8(vlx::shownText(wide)) == vlx::shownText(vlx::toUtf8(wide)));

    // Any UTF-16 code units, lone surrogates included.
    std::u16string units;
    for (size_t i = 0; i + 1 < size; i += 2) units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    const std::u16string shownUnits = vlx::shownText(units);
    FUZZ_CHECK(inert(shownUnits));
    FUZZ_CHECK(vlx::shownText(shownUnits) == shownUnits);
    if (inert(units)) FUZZ_CHECK(shownUnits == units);
    return 0;
}
