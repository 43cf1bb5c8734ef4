#pragma once
// The ttys that sit on USB interfaces, found with libudev: for each, the interface number
// and the attributes of the USB device above it.
#include "platform/UsbIdentity.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct udev_device;

namespace vlx {

struct UsbTty {
    std::string devNode;        // "/dev/ttyACM3"
    int acmIndex = -1;          // 3 for ttyACM3; -1 when the name is not ttyACM<n>
    int interfaceNumber = -1;   // bInterfaceNumber, read as hexadecimal
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;         // the USB device's `serial` attribute, empty when absent
    std::string usbDevice;      // syspath of the USB device, tells units apart
    std::string sysPath;        // syspath of the tty itself, as udev's events name it
};

// The record of one tty (a scanned one or one a udev monitor received), read from its USB
// parents in sysfs; nullopt when it does not sit under a USB interface (or is gone).
std::optional<UsbTty> describeUsbTty(udev_device* tty);

// Every tty under a USB interface; nullopt when libudev fails.
std::optional<std::vector<UsbTty>> scanUsbTtys();

// The ttys of the USB devices that can carry this identity: the device at its remembered path
// when that one matches it and has a tty on `interfaceNumber`; otherwise every device with its
// vendor, product and serial number (a device without a serial number only at its path).
// Resolving the identity among these gives what it gives among all ttys, while only the
// device's own ttys are read (the other devices' only when it has moved). nullopt when libudev
// fails.
std::optional<std::vector<UsbTty>> scanUsbTtysOf(const UsbIdentity& id, int interfaceNumber);

// Parses "<n>" at the end of "ttyACM<n>"; -1 when the name has another form.
int acmIndexOf(const std::string& sysName);

} // namespace vlx
