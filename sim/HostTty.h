#pragma once
// Which /dev/ttyACM<n> the host side gave to an interface of a USB device, found through
// sysfs (<tty class dir>/ttyACM<n>/device is the interface, its parent the USB device).
#include <cstdint>
#include <string>

namespace vlxsim {

// n of ttyACM<n>, or -1 while there is none.
int findHostTty(const std::string& ttyClassDir, uint16_t vendorId, const std::string& serial, int interfaceNumber);

} // namespace vlxsim
