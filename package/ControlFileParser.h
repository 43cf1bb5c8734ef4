#pragma once
// Reading of the update control file UpDateMng.txt: each line is a three-character tag, one
// separator character and the value from the fifth character on. Pure functions, so the
// rules can be checked without files.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

namespace vlxpkg {

// A control file is a few lines of text (a line may still be long); a larger one is refused
// unread wherever it is read.
inline constexpr size_t kMaxControlFileSize = 1024 * 1024;

enum class ControlTag { None, Title, TagN, Version, TagX, TagY, FirmFile, TagC };

struct ControlLine {
    ControlTag tag = ControlTag::None;
    std::u16string_view value; // from the fifth character on, blanks included
};

// The first tag of the list #T# #N# #V# #X# #Y# #F# #C# found anywhere in the line, and the
// line's value. Where the tag stands does not move the value.
ControlLine classifyControlLine(std::u16string_view line);

// Leading white space, an optional sign, decimal digits; 0 without digits; clamped to the
// signed 32-bit range. Trailing text is ignored.
int32_t parseDecimalValue(std::u16string_view text);
// Like strtol with base 16 (optional "0x"/"0X"), clamped to the signed 32-bit range.
int32_t parseHexValue(std::u16string_view text);

// What the lines of a control file set; a later line with the same tag replaces the value.
struct ControlFileValues {
    std::optional<std::u16string> title; // the value alone, without the product suffix
    int32_t tagN = 0;
    std::optional<std::u16string> version;
    int32_t tagX = 0;
    int32_t tagY = 0;
    std::optional<std::u16string> firmFile;
    std::optional<int32_t> tagC;
};

// Reads every line (ending in LF or CR LF; the last may lack it; any length) of 8-bit text,
// each byte one character, and applies it.
ControlFileValues readControlLines(std::istream& in);
void applyControlLine(ControlFileValues& values, std::u16string_view line);

} // namespace vlxpkg
