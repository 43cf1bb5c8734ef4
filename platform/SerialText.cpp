/*
 * Formats serial numbers at a fixed width; text goes through a number first, so "12ab3" and
 * "00012AB3" both give 00012AB3.
 */
#include "platform/SerialText.h"

#include "platform/UdevScan.h"

#include <cstdio>

namespace vlx {

std::string serialHex(uint32_t serial)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(serial));
    return text;
}

std::optional<std::string> serialHexOf(const std::string& usbSerial)
{
    const auto serial = parseHexSerial(usbSerial);
    if (!serial) return std::nullopt;
    return serialHex(*serial);
}

} // namespace vlx
