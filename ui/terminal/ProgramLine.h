#pragma once
// One of vlx730-update's lines for people, in the locale's language.
#include "platform/Language.h"
#include "platform/Text.h"

#include <string>

// "vlx730-update: " and the text with its "%s" filled in order, and a line end.
template <typename... Args> std::string programLine(const char* text, const Args&... args)
{
    if constexpr (sizeof...(Args) == 0) return "vlx730-update: " + vlx::Translate(text) + "\n";
    else return "vlx730-update: " + vlx::formatNarrow(vlx::Translate(text).c_str(), std::string(args).c_str()...) + "\n";
}
