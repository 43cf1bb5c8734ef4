#include "app/TextFill.h"

#include "platform/ShownText.h"

std::u16string FillTextTemplate(const std::u16string& templ, const std::u16string& text)
{
    const auto pos = templ.find(u"%s");
    if (pos == std::u16string::npos) return templ;
    std::u16string out = templ;
    out.replace(pos, 2, vlx::shownText(text));
    return out;
}

std::u16string FillTextTemplate(const std::u16string& templ, const std::u16string& first, const std::u16string& second)
{
    // The second "%s" is looked for in the template only, after the first one.
    const auto pos = templ.find(u"%s");
    if (pos == std::u16string::npos) return templ;
    return FillTextTemplate(templ.substr(0, pos + 2), first) + FillTextTemplate(templ.substr(pos + 2), second);
}
