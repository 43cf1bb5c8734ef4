#pragma once
// The production lot a station's operator sets: a short text that every record of the units
// started under it carries, and that a screen, a listing and a CSV cell show as it is.
#include <cstddef>
#include <string_view>

// The longest lot, in characters.
inline constexpr size_t kLotMaxCharacters = 40;

// Whether `text` can name a lot: operator text (station/OperatorText.h) of 1 to
// kLotMaxCharacters characters.
bool isLotText(std::string_view text);
