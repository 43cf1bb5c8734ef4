#pragma once
// The checks of option values that several command lines make alike.
#include <cstdint>
#include <optional>
#include <string>

namespace vlxcli {

// A whole number of 0 or more written in digits only ("+1", " 1" and "-0" are not); nothing
// for any other text, or one beyond int64_t.
std::optional<int64_t> wholeNumber(const std::string& text);

// Exactly `length` hexadecimal digits.
bool isHexText(const std::string& text, size_t length);

// "-h", "--json": an option rather than a value; "-3" is a (negative) value.
bool looksLikeOption(const std::string& arg);

} // namespace vlxcli
