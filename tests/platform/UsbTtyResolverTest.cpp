// Finding a unit's tty again by its USB identity, over scans in which the kernel has
// renumbered ttys or handed the old number to another device.
#include "platform/UsbTtyResolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Checks that vlx::findUsbTty picks the tty of one known USB device out of a hand-built scan, or
// reports none. Each Case pairs a scan and the identity to look for with the expected device node,
// and the parameterised test runs the look-up once per case. Together the cases fix the order of
// evidence: vendor and product have to match, the serial decides next, and the hub path settles a
// tie or stands in for a missing serial.
constexpr uint16_t kUnitVendor = 0x2e4b, kUnitProduct = 0x0501;
const std::string kHubPort1 = "/sys/devices/platform/dummy_hcd.0/usb1/1-1";
const std::string kHubPort2 = "/sys/devices/platform/dummy_hcd.1/usb2/2-1";

// Node name and index come from the same number, so a scan entry cannot contradict itself: acm 2
// gives /dev/ttyACM2 and acmIndex 2.
vlx::UsbTty tty(int acm, int interfaceNumber, uint16_t vendor, uint16_t product, std::string serial, std::string usb)
{
    vlx::UsbTty t;
    t.devNode = "/dev/ttyACM" + std::to_string(acm);
    t.acmIndex = acm;
    t.interfaceNumber = interfaceNumber;
    t.vendorId = vendor;
    t.productId = product;
    t.serial = std::move(serial);
    t.usbDevice = std::move(usb);
    return t;
}

// The unit 00012AB3 as it was listed: ttyACM0/ttyACM1 behind the first hub port.
const vlx::UsbIdentity kListedUnit{kUnitVendor, kUnitProduct, "00012AB3", kHubPort1};

// An expected value of nullopt means the look-up must decline to answer, which is as much a result
// as a device node.
struct Case {
    const char* what;
    std::vector<vlx::UsbTty> scan;
    vlx::UsbIdentity identity;
    std::optional<std::string> expected;
};

class FindUsbTty : public ::testing::TestWithParam<Case> {};

TEST_P(FindUsbTty, ResolvesTheListedDeviceOrNothing)
{
    const Case& c = GetParam();
    // The last argument is the wanted interface number. A scan with interfaces 0 and 2 of the unit
    // therefore yields the tty of interface 0, and a scan with interface 2 alone yields nothing.
    auto found = vlx::findUsbTty(c.scan, c.identity, 0);
    // Comparing optionals covers both kinds of case: a wrong node, a missing one and an unexpected
    // find all fail. devNode is read only when something was found.
    EXPECT_EQ(found ? std::optional<std::string>(found->devNode) : std::nullopt, c.expected) << c.what;
}

// Where two devices share the serial and one is at the listed path, that one stands second in the
// scan, so a look-up that took the first match would return ttyACM0 and fail.
INSTANTIATE_TEST_SUITE_P(
    Scans, FindUsbTty,
    ::testing::Values(
        Case{"unit where it was listed",
             {tty(0, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1),
              tty(1, 2, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1)},
             kListedUnit, "/dev/ttyACM0"},
        Case{"unit renumbered after its restart, a foreign device took the old number",
             {tty(0, 0, 0x0403, 0x6001, "FT1234", kHubPort2),
              tty(2, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1),
              tty(3, 2, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1)},
             kListedUnit, "/dev/ttyACM2"},
        Case{"another unit took the old number while the listed one is away",
             {tty(0, 0, kUnitVendor, kUnitProduct, "00012AB4", kHubPort2),
              tty(1, 2, kUnitVendor, kUnitProduct, "00012AB4", kHubPort2)},
             kListedUnit, std::nullopt},
        Case{"unit replugged into another hub port keeps its serial",
             {tty(4, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort2)}, kListedUnit, "/dev/ttyACM4"},
        Case{"only the command channel is there", {tty(1, 2, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1)},
             kListedUnit, std::nullopt},
        Case{"same serial on another product", {tty(0, 0, kUnitVendor, 0x0502, "00012AB3", kHubPort1)}, kListedUnit,
             std::nullopt},
        Case{"two devices claim the serial: the one at the listed path",
             {tty(0, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort2),
              tty(2, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort1)},
             kListedUnit, "/dev/ttyACM2"},
        Case{"two devices claim the serial, neither at the listed path",
             {tty(0, 0, kUnitVendor, kUnitProduct, "00012AB3", kHubPort2),
              tty(2, 0, kUnitVendor, kUnitProduct, "00012AB3", "/sys/devices/pci0000:00/usb3/3-2")},
             kListedUnit, std::nullopt},
        Case{"no serial number: found at its path",
             {tty(5, 0, kUnitVendor, kUnitProduct, "", kHubPort1)}, vlx::UsbIdentity{kUnitVendor, kUnitProduct, "", kHubPort1},
             "/dev/ttyACM5"},
        Case{"no serial number: another device elsewhere is not it",
             {tty(0, 0, kUnitVendor, kUnitProduct, "", kHubPort2)}, vlx::UsbIdentity{kUnitVendor, kUnitProduct, "", kHubPort1},
             std::nullopt},
        Case{"nothing on USB", {}, kListedUnit, std::nullopt}));

} // namespace
