#pragma once
// Points in time as text in UTC: "2026-12-16T06:30:15.250Z", the one form the history, the
// plant's server and the --since filter store and compare.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vlx {

// Milliseconds since 1970 in that form.
std::string formatUtcMs(int64_t ms);
// True when the text has that form: digits where it has digits, its separators elsewhere.
bool isUtcTime(std::string_view text);
// The reverse of formatUtcMs; nothing for any other text.
std::optional<int64_t> parseUtcMs(std::string_view text);
// A date or date-time as people write it in ISO 8601, UTC ("2026-12-16", "2026-12-16 06:30",
// "2026-12-16T06:30:15", the same with ".250" or a "Z"), in that form; nothing for any other.
std::optional<std::string> normaliseUtcTime(std::string_view text);

} // namespace vlx
