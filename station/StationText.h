#pragma once
// A station's line for people, through the catalogs of the program that shows it: each front
// end names its catalog context ("" for vlx730-update, "station" for the station window), so
// that a line keeps the words that program has always shown.
#include "platform/TranslatedText.h"

#include <string>
#include <string_view>

template <typename... Args>
std::string stationText(std::string_view context, const char* format, const Args&... args)
{
    return vlx::TranslateFormatIn(context, format, args...);
}
