/*
 * Judges option values by their characters alone, returning a number or a yes or no.
 */
#include "cmdline/OptionValues.h"

#include <cctype>
#include <charconv>

namespace vlxcli {

std::optional<int64_t> wholeNumber(const std::string& text)
{
    // from_chars would take a leading minus, so "-0" has to be turned away here.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool isHexText(const std::string& text, size_t length)
{
    if (text.size() != length) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool looksLikeOption(const std::string& arg)
{
    // The size test keeps a lone "-" a value and guards arg[1].
    return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

} // namespace vlxcli
