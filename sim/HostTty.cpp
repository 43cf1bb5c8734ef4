/*
 * Finds a USB device's host-side tty by scanning the tty class directory and comparing sysfs
 * attributes of the interface and its parent device; the first entry that matches on interface
 * number, vendor and serial wins.
 */
#include "sim/HostTty.h"

#include <charconv>
#include <filesystem>
#include <fstream>

namespace vlxsim {
namespace {

namespace fs = std::filesystem;

std::string firstLine(const fs::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// -1 when `text` is not a whole number in `base`.
long number(const std::string& text, int base)
{
    long value = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return text.empty() || ec != std::errc() || end != text.data() + text.size() ? -1 : value;
}

} // namespace

int findHostTty(const std::string& ttyClassDir, uint16_t vendorId, const std::string& serial, int interfaceNumber)
{
    std::error_code ec;
    // With the error_code forms a missing or unreadable directory ends the loop and gives -1
    // instead of throwing.
    for (fs::directory_iterator it(ttyClassDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("ttyACM", 0) != 0) continue;
        const long index = number(name.substr(6), 10);
        std::error_code linkError;
        const fs::path intf = fs::canonical(it->path() / "device", linkError);
        if (index < 0 || linkError) continue;
        const fs::path usb = intf.parent_path();
        // Both ids are hexadecimal text, so "0a" matches interface 10. A missing attribute reads
        // as an empty line.
        if (number(firstLine(intf / "bInterfaceNumber"), 16) == interfaceNumber &&
            number(firstLine(usb / "idVendor"), 16) == vendorId && firstLine(usb / "serial") == serial)
            return static_cast<int>(index);
    }
    return -1;
}

} // namespace vlxsim
