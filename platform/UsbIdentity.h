#pragma once
// What names one USB device across re-enumeration, and the run-lock identity it gives.
#include <cstdint>
#include <string>

namespace vlx {

struct UsbIdentity {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;       // the `serial` attribute; empty when the device has none
    std::string usbDevice;    // syspath of the USB device when it was seen

    friend bool operator==(const UsbIdentity&, const UsbIdentity&) = default;
};

// The name a unit's run lock goes by: the device's serial number (without trailing blanks),
// or "usb-path:<syspath>" for a device without one; empty when neither is known.
std::string runLockIdentityOf(const UsbIdentity& device);

} // namespace vlx
