#include "station/OperatorText.h"

#include "platform/ShownText.h"

bool isOperatorText(std::string_view text, size_t maxCharacters)
{
    if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
    // Shown text escapes exactly what a screen or a CSV cell must not get as it is.
    if (vlx::shownText(text) != text) return false;
    size_t characters = 0;
    for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return characters <= maxCharacters;
}
