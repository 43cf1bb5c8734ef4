#pragma once
// A line for people in their language: the translation of a printf format whose "%s" are
// filled in order with the texts given. Without texts the translation is the line itself, so
// a "%" in it stays as it is.
#include "platform/Language.h"
#include "platform/Text.h"

#include <string>
#include <string_view>

namespace vlx {

template <typename... Texts> std::string TranslateFormat(const char* format, const Texts&... texts)
{
    if constexpr (sizeof...(Texts) == 0) return Translate(format);
    else return formatNarrow(Translate(format).c_str(), std::string(texts).c_str()...);
}

// The same with the translation taken from a context.
template <typename... Texts>
std::string TranslateFormatIn(std::string_view context, const char* format, const Texts&... texts)
{
    if constexpr (sizeof...(Texts) == 0) return Translate(context, format);
    else return formatNarrow(Translate(context, format).c_str(), std::string(texts).c_str()...);
}

} // namespace vlx
