/*
 * Writes a USB device as umockdev text: a record for the device, then for each tty a record for
 * its interface and one for the tty itself. Parents come before their children, and a blank line
 * ends each record. The same port, interface and tty numbers are used to build the sysfs paths
 * returned beside the text, so the two must be changed together.
 */
#include "sim/DeviceTree.h"

#include <cstdio>

namespace vlxsim {
namespace {

std::string hex4(uint16_t v)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

// For port 3, interface 2 and tty 5 the path ends in "1-3:1.2/tty/ttyACM5". `number` must be a
// single digit, because bInterfaceNumber is made by putting one 0 before it.
std::string interfaceWithTty(const std::string& usb, int usbPort, int number, int tty)
{
    const std::string num = std::to_string(number);
    const std::string intf = usb + "/1-" + std::to_string(usbPort) + ":1." + num;
    const std::string name = "ttyACM" + std::to_string(tty);
    return "P: " + intf + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=cdc_acm\nA: bInterfaceNumber=0" + num +
           "\nA: bInterfaceClass=02\n\n" + "P: " + intf + "/tty/" + name + "\nN: " + name +
           "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name + "\nE: MAJOR=166\nE: MINOR=" + std::to_string(tty) + "\n\n";
}

} // namespace

UsbTtyDevice describeUsbTtyDevice(int usbPort, uint16_t vendorId, uint16_t productId, const std::string& serial,
                                  int serialTty, int commandTty)
{
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(usbPort);
    std::string text = "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nA: idVendor=" +
                       hex4(vendorId) + "\nA: idProduct=" + hex4(productId) + "\nA: busnum=1\nA: devnum=" +
                       std::to_string(usbPort + 1) + "\nE: ID_PATH=pci-0000:00:14.0-usb-0:" + std::to_string(usbPort) + "\n";
    // A device without a serial number has no such attribute at all, rather than an empty one.
    if (!serial.empty()) text += "A: serial=" + serial + "\n";
    text += "\n" + interfaceWithTty(usb, usbPort, 0, serialTty);
    // The records name devices without "/sys", while the returned paths include it.
    const auto ttyPath = [&](int number, int tty) {
        return "/sys" + usb + "/1-" + std::to_string(usbPort) + ":1." + std::to_string(number) + "/tty/ttyACM" +
               std::to_string(tty);
    };
    std::vector<std::string> ttys{ttyPath(0, serialTty)};
    if (commandTty >= 0) {
        text += interfaceWithTty(usb, usbPort, 2, commandTty);
        ttys.push_back(ttyPath(2, commandTty));
    }
    return {"/sys" + usb, text, ttys};
}

} // namespace vlxsim
