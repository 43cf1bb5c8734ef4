#pragma once
// One of vlx730-update's lines for people, in the locale's language.
#include "platform/ShownText.h"
#include "platform/TranslatedText.h"

#include <string>
#include <string_view>

// "vlx730-update: " and the text with its "%s" filled in order, and a line end. What fills
// them (a unit's version or identity, a path, a server's answer) may come from outside, so
// it is shown with its control characters escaped and the line stays one line.
template <typename... Args> std::string programLine(const char* text, const Args&... args)
{
    return "vlx730-update: " + vlx::TranslateFormat(text, vlx::shownText(std::string(args))...) + "\n";
}

// "vlx730-update: " and a text made elsewhere (the station's notices, which quote the plant's
// server and station.conf), shown with its control characters escaped, and a line end.
inline std::string shownProgramLine(const std::string& text)
{
    return "vlx730-update: " + vlx::shownText(text) + "\n";
}

// A notice for the gang's display, which puts the program's name in front itself.
inline std::string withoutProgramName(std::string notice)
{
    constexpr std::string_view kPrefix = "vlx730-update: ";
    if (notice.starts_with(kPrefix)) notice.erase(0, kPrefix.size());
    return notice;
}
