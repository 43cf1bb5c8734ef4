#pragma once
// Text conversions at the edges of the core, which keeps its texts in UTF-16.
#include <cstdarg>
#include <string>
#include <string_view>

namespace vlx {

// UTF-8 to UTF-16; invalid bytes become U+FFFD. This stands in for the "ANSI code page".
std::u16string fromUtf8(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view s);
// Every byte becomes the character with the byte's value (8-bit text read byte for byte).
std::u16string fromBytes(std::string_view s);

// printf-style formatting of a UTF-16 format text (the format is converted to UTF-8,
// formatted, and converted back).
std::u16string formatText(std::u16string_view format, ...);
std::u16string vformatText(std::u16string_view format, va_list args);
// printf-style formatting into a narrow string.
std::string formatNarrow(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vformatNarrow(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

} // namespace vlx
