/*
 * Reads control file text into a ControlFileValues, one line at a time. readControlLines strips
 * the line ending and widens the bytes, applyControlLine has the line classified by its tag, and
 * the value is then stored as text or parsed as a decimal or hex number. Lines without a known tag
 * change nothing, and numbers out of range are clamped, so no input is reported as an error.
 */
#include "package/ControlFileParser.h"

#include "platform/Hex.h"
#include "platform/Text.h"

#include <array>
#include <limits>

namespace vlxpkg {
namespace {

struct TagName {
    std::u16string_view text;
    ControlTag tag;
};
// In priority order: a line holding several tags belongs to the first of this list.
constexpr std::array<TagName, 7> kTags{{
    {u"#T#", ControlTag::Title},
    {u"#N#", ControlTag::TagN},
    {u"#V#", ControlTag::Version},
    {u"#X#", ControlTag::TagX},
    {u"#Y#", ControlTag::TagY},
    {u"#F#", ControlTag::FirmFile},
    {u"#C#", ControlTag::TagC},
}};

// Three characters of tag and one separator: "#V# 1.20" has the value "1.20".
constexpr size_t kValueStart = 4;

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// A digit's value; 99, above every base, for any other character.
int digitValue(char16_t c)
{
    const int value = vlx::hexValue(c);
    return value < 0 ? 99 : value;
}

// strtol semantics for base 10 or 16, with a 32-bit long: the magnitude saturates, then the
// signed result is clamped to the 32-bit limits.
int32_t parseNumber(std::u16string_view text, int base)
{
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    // The prefix is skipped only when a hex digit follows it. "0x1F" gives 31, while "0xg" is read
    // as the digit 0 and stops at the x.
    if (base == 16 && i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        digitValue(text[i + 2]) < 16)
        i += 2;
    constexpr uint64_t kSaturated = uint64_t{1} << 32;
    uint64_t magnitude = 0;
    for (; i < text.size() && digitValue(text[i]) < base; ++i) {
        magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digitValue(text[i]));
        // Capping at 2^32 after each digit keeps the next product far below the 64-bit limit, so a
        // digit string of any length cannot wrap, and the capped value still lies above kMax.
        if (magnitude > kSaturated) magnitude = kSaturated;
    }
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    // A magnitude of 2147483648 already takes the minimum, which is its exact negative; negating
    // it as an int32_t would not be possible.
    if (negative) return magnitude > kMax ? std::numeric_limits<int32_t>::min() : -static_cast<int32_t>(magnitude);
    return magnitude > kMax ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

} // namespace

ControlLine classifyControlLine(std::u16string_view line)
{
    ControlLine result;
    for (const auto& t : kTags) {
        if (line.find(t.text) != std::u16string_view::npos) {
            result.tag = t.tag;
            break;
        }
    }
    // A line of four characters or fewer keeps an empty value. The value is a view into the
    // caller's line and is valid only as long as that text.
    if (result.tag != ControlTag::None && line.size() > kValueStart) result.value = line.substr(kValueStart);
    return result;
}

int32_t parseDecimalValue(std::u16string_view text) { return parseNumber(text, 10); }

// Eight-digit values are not reinterpreted as negative: "FFFFFFFF" gives 2147483647, not -1.
int32_t parseHexValue(std::u16string_view text) { return parseNumber(text, 16); }

// Text values are copied, since the parsed view ends with the line. A tag with nothing behind it
// still counts: "#T#" sets an empty title, and "#N#" sets 0.
void applyControlLine(ControlFileValues& values, std::u16string_view line)
{
    const ControlLine parsed = classifyControlLine(line);
    switch (parsed.tag) {
    case ControlTag::None: break;
    case ControlTag::Title: values.title = std::u16string(parsed.value); break;
    case ControlTag::TagN: values.tagN = parseDecimalValue(parsed.value); break;
    case ControlTag::Version: values.version = std::u16string(parsed.value); break;
    case ControlTag::TagX: values.tagX = parseHexValue(parsed.value); break;
    case ControlTag::TagY: values.tagY = parseHexValue(parsed.value); break;
    case ControlTag::FirmFile: values.firmFile = std::u16string(parsed.value); break;
    case ControlTag::TagC: values.tagC = parseDecimalValue(parsed.value); break;
    }
}

ControlFileValues readControlLines(std::istream& in)
{
    ControlFileValues values;
    std::string line;
    while (std::getline(in, line)) {
        // CR LF and LF read alike; a lone CR elsewhere stays part of the line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        applyControlLine(values, vlx::fromBytes(line));
    }
    return values;
}

} // namespace vlxpkg
