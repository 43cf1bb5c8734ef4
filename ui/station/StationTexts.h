#pragma once
// The station window's texts, through the catalogs (context "station"): as Qt strings for
// the widgets, as UTF-8 for the rest.
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"

#include <QString>
#include <QVariant>

#include <string>

namespace stationui {

inline QString txt(const char* text)
{
    return QString::fromStdString(vlx::Translate("station", text));
}

// A text of the window with its "%s" filled in order.
template <typename... Args> QString txtf(const char* format, const Args&... args)
{
    static_assert(sizeof...(Args) > 0, "a text without values is txt()'s");
    return QString::fromStdString(
        vlx::TranslateFormatIn("station", format, QVariant(args).toString().toStdString()...));
}

// A text from outside (a package's title, a unit's serial, the plant server's reason) as a
// widget shows it: its control characters escaped, so that it stays on its line.
inline QString shown(const std::string& text)
{
    return QString::fromStdString(vlx::shownText(text));
}

// The same as a UTF-8 string, for lines on the terminal and texts outside widgets.
template <typename... Args> std::string trf(const char* format, const Args&... args)
{
    return vlx::TranslateFormatIn("station", format, args...);
}

} // namespace stationui
