#pragma once
// The one form of a unit's serial number that people see: 8 upper-case hexadecimal digits
// (00012AB3), whether it was read from the unit as a number or from USB as text.
#include <cstdint>
#include <optional>
#include <string>

namespace vlx {

std::string serialHex(uint32_t serial);
// Reads 1 to 8 hexadecimal digits (trailing spaces and newlines, as sysfs gives them, left
// out); nothing when the text is not that.
std::optional<uint32_t> parseHexSerial(const std::string& text);
// The same form of a USB serial number; nothing when the text is not 1 to 8 hex digits.
std::optional<std::string> serialHexOf(const std::string& usbSerial);

} // namespace vlx
