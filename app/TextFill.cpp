#include "app/TextFill.h"

std::u16string FillTextTemplate(const std::u16string& templ, const std::u16string& text)
{
    const auto pos = templ.find(u"%s");
    if (pos == std::u16string::npos) return templ;
    std::u16string out = templ;
    out.replace(pos, 2, text);
    return out;
}
