#pragma once
// What a gang station tells its operator at the first interrupt while units run, in the same
// words in the terminal and in the window: the station stops once the running units have
// finished, and a second interrupt in time aborts them. The display puts the program's name
// in front itself.
#include "platform/TranslatedText.h"

#include <string>
#include <string_view>

inline std::string firstGangInterruptNotice()
{
    std::string notice = vlx::Translate("vlx730-update: the station stops once the running updates have ended. "
                                        "Interrupt again within 5 s to abort them; their units keep part of the image.");
    // The catalogs keep the terminal's line whole, with its program name.
    constexpr std::string_view kPrefix = "vlx730-update: ";
    if (notice.starts_with(kPrefix)) notice.erase(0, kPrefix.size());
    return notice;
}
