/*
 * Derives the lock name of a device; a serial number made only of blanks counts as absent and the
 * path is used.
 */
#include "platform/UsbIdentity.h"

namespace vlx {

std::string runLockIdentityOf(const UsbIdentity& device)
{
    std::string serial = device.serial;
    while (!serial.empty() && (serial.back() == '\n' || serial.back() == ' ')) serial.pop_back();
    if (!serial.empty()) return serial;
    return device.usbDevice.empty() ? std::string() : "usb-path:" + device.usbDevice;
}

} // namespace vlx
