#pragma once
// A short text an operator or the release desk types (a lot, a reason), shown later on
// screens, in listings and in CSV cells as it is.
#include <cstddef>
#include <string_view>

// Whether `text` is 1 to `maxCharacters` characters of valid UTF-8, with nothing a screen
// would have to escape (no control character, no bidi override), and no space at either end,
// which no one could tell apart when it is shown.
bool isOperatorText(std::string_view text, size_t maxCharacters);
