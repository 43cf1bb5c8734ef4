#include "platform/SerialText.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace vlx {

std::string serialHex(uint32_t serial)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
    return text;
}

std::optional<uint32_t> parseHexSerial(const std::string& text)
{
    std::string_view s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::optional<std::string> serialHexOf(const std::string& usbSerial)
{
    const auto serial = parseHexSerial(usbSerial);
    if (!serial) return std::nullopt;
    return serialHex(*serial);
}

} // namespace vlx
