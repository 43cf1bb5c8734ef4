#pragma once
// Finds a USB device's tty again by the device's identity rather than by its tty name.
//
// The kernel numbers ttyACM devices in the order it binds them, and a number stays taken while
// any program holds it open. After a unit re-enumerates (its restart, a replug) it can come back
// under another number, and another device can take the old one. So a tty is opened only after
// it has been resolved from the identity, and the resolution is checked again once the tty is
// open: a tty that changed hands in between is closed without a byte sent.
#include "platform/TtyPort.h"
#include "platform/UdevScan.h"
#include "platform/UsbIdentity.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vlx {

UsbIdentity identityOf(const UsbTty& tty);

// The tty of USB interface `interfaceNumber` on the device with this identity, among `ttys`.
// A device with a serial number is found by vendor, product and serial wherever it sits; when
// two devices claim that serial, the one at the remembered path wins and otherwise none does.
// A device without a serial number is found only at the remembered path.
std::optional<UsbTty> findUsbTty(const std::vector<UsbTty>& ttys, const UsbIdentity& id, int interfaceNumber);

// Resolves a device node from a fresh libudev scan; nullopt when it is not there (or the scan
// failed).
using TtyLocator = std::function<std::optional<std::string>(const std::vector<UsbTty>&)>;

// Scans, opens the node `locate` names, scans again and keeps the port only when `locate` still
// names the same node. NotFound when there is nothing to open or the node changed hands.
TtyPort::Status openLocatedTty(const TtyLocator& locate, uint32_t baud, std::unique_ptr<TtyPort>& out);

// The same for a locator that resolves `id`'s tty on `interfaceNumber` and looks at no other
// device: both scans read only the ttys that can carry that identity (scanUsbTtysOf), so the
// cost of an open does not grow with the number of devices plugged in.
TtyPort::Status openLocatedTty(const UsbIdentity& id, int interfaceNumber, const TtyLocator& locate, uint32_t baud,
                               std::unique_ptr<TtyPort>& out);

} // namespace vlx
