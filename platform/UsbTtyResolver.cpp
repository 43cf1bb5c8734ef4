/*
 * Opens the tty of a USB device in five steps: scan, locate, open, scan again, locate again. The
 * open port is handed over only when both rounds name the same node. The two public open functions
 * share this sequence and differ only in the scan they pass in.
 */
#include "platform/UsbTtyResolver.h"

namespace vlx {

UsbIdentity identityOf(const UsbTty& tty) { return {tty.vendorId, tty.productId, tty.serial, tty.usbDevice}; }

std::optional<UsbTty> findUsbTty(const std::vector<UsbTty>& ttys, const UsbIdentity& id, int interfaceNumber)
{
    std::vector<const UsbTty*> sameDevice;
    for (const auto& t : ttys) {
        if (t.interfaceNumber != interfaceNumber || t.vendorId != id.vendorId || t.productId != id.productId) continue;
        const bool matches = id.serial.empty() ? t.usbDevice == id.usbDevice : t.serial == id.serial;
        if (matches) sameDevice.push_back(&t);
    }
    // A single match is taken even at another path, which is how a unit that moved is found. With
    // several claiming one serial number, only the remembered path decides; if none sits there,
    // the result is empty rather than a guess.
    if (sameDevice.size() == 1) return *sameDevice.front();
    for (const UsbTty* t : sameDevice)
        if (t->usbDevice == id.usbDevice) return *t;
    return std::nullopt;
}

namespace {

using TtyScan = std::function<std::optional<std::vector<UsbTty>>()>;

TtyPort::Status openScanned(const TtyScan& scan, const TtyLocator& locate, uint32_t baud,
                            std::unique_ptr<TtyPort>& out)
{
    auto before = scan();
    if (!before) return TtyPort::Status::NotFound;
    const auto node = locate(*before);
    if (!node) return TtyPort::Status::NotFound;

    // Kept local until the second scan agrees, so that a mismatch closes the port and leaves `out`
    // untouched.
    std::unique_ptr<TtyPort> port;
    const auto status = TtyPort::open(*node, baud, port);
    if (status != TtyPort::Status::Ok) return status;

    // Held open, the node cannot be given to another device any more; a device that took it
    // between the scan and the open shows up here.
    auto after = scan();
    if (!after || locate(*after) != node) return TtyPort::Status::NotFound;
    out = std::move(port);
    return TtyPort::Status::Ok;
}

} // namespace

TtyPort::Status openLocatedTty(const TtyLocator& locate, uint32_t baud, std::unique_ptr<TtyPort>& out)
{
    return openScanned([] { return scanUsbTtys(); }, locate, baud, out);
}

TtyPort::Status openLocatedTty(const UsbIdentity& id, int interfaceNumber, const TtyLocator& locate, uint32_t baud,
                               std::unique_ptr<TtyPort>& out)
{
    return openScanned([&] { return scanUsbTtysOf(id, interfaceNumber); }, locate, baud, out);
}

} // namespace vlx
