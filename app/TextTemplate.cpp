/*
 * Turns a status code into message text by one substitution.
 */
#include "app/TextTemplate.h"

std::u16string FillCodeTemplate(const std::u16string& templ, int32_t code)
{
    const auto pos = templ.find(u"%d");
    if (pos == std::u16string::npos) return templ;
    std::u16string number;
    // Digits and minus are ASCII, so each widens unchanged.
    for (char c : std::to_string(code)) number.push_back(static_cast<char16_t>(c));
    std::u16string out = templ;
    out.replace(pos, 2, number);
    return out;
}
