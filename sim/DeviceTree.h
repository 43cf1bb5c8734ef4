#pragma once
// umockdev descriptions (the text form of umockdev-record) of the USB devices the test bed
// holds: a unit with its two CDC-ACM ttys, or a foreign device with one.
#include <cstdint>
#include <string>
#include <vector>

namespace vlxsim {

struct UsbTtyDevice {
    std::string usbPath;     // "/sys/devices/.../usb1/1-<port>"
    std::string description; // text for umockdev_testbed_add_from_string
    std::vector<std::string> ttyPaths;   // "/sys/devices/.../tty/ttyACM<n>" of its ttys
};

// `usbPort` tells devices apart on the simulated bus. `commandTty` < 0 leaves out interface 02.
UsbTtyDevice describeUsbTtyDevice(int usbPort, uint16_t vendorId, uint16_t productId, const std::string& serial,
                                  int serialTty, int commandTty);

} // namespace vlxsim
