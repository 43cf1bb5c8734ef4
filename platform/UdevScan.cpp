#include "platform/UdevScan.h"

#include <libudev.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace vlx {
namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string attr(udev_device* dev, const char* name)
{
    const char* v = udev_device_get_sysattr_value(dev, name);
    return v ? std::string(v) : std::string();
}

// Parses the whole text as hexadecimal; `fallback` when it is not.
template <typename T>
T hexAttr(const std::string& text, T fallback)
{
    std::string_view s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
    T value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return fallback;
    return value;
}

} // namespace

int acmIndexOf(const std::string& sysName)
{
    static constexpr std::string_view kPrefix = "ttyACM";
    if (sysName.size() <= kPrefix.size() || sysName.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
    int index = -1;
    const char* first = sysName.data() + kPrefix.size();
    const char* last = sysName.data() + sysName.size();
    auto [end, ec] = std::from_chars(first, last, index);
    if (ec != std::errc() || end != last || index < 0) return -1;
    return index;
}

std::optional<UsbTty> describeUsbTty(udev_device* tty)
{
    // The parents belong to `tty` and are freed with it.
    udev_device* intf = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    const char* node = udev_device_get_devnode(tty);
    const char* sysName = udev_device_get_sysname(tty);
    if (!intf || !usb || !node || !sysName) return std::nullopt;

    UsbTty t;
    t.devNode = node;
    t.acmIndex = acmIndexOf(sysName);
    t.interfaceNumber = hexAttr<int>(attr(intf, "bInterfaceNumber"), -1);
    t.vendorId = hexAttr<uint16_t>(attr(usb, "idVendor"), 0);
    t.productId = hexAttr<uint16_t>(attr(usb, "idProduct"), 0);
    t.serial = attr(usb, "serial");
    const char* usbPath = udev_device_get_syspath(usb);
    t.usbDevice = usbPath ? usbPath : "";
    if (const char* ttyPath = udev_device_get_syspath(tty)) t.sysPath = ttyPath;
    return t;
}

namespace {

// Adds the ttys the enumeration (already matched and scanned) lists; false when it failed.
bool collect(udev* ctx, udev_enumerate* en, std::vector<UsbTty>& found)
{
    if (udev_enumerate_scan_devices(en) < 0) return false;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en))
    {
        UdevPtr<udev_device> tty(udev_device_new_from_syspath(ctx, udev_list_entry_get_name(entry)));
        if (!tty) continue;
        if (auto t = describeUsbTty(tty.get())) found.push_back(std::move(*t));
    }
    return true;
}

// The ttys below one USB device: only that device's directory tree is read.
bool collectUnder(udev* ctx, udev_device* usb, std::vector<UsbTty>& found)
{
    UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx));
    return en && udev_enumerate_add_match_subsystem(en.get(), "tty") >= 0 &&
           udev_enumerate_add_match_parent(en.get(), usb) >= 0 && collect(ctx, en.get(), found);
}

bool carries(udev_device* usb, const UsbIdentity& id)
{
    const char* type = udev_device_get_devtype(usb);
    if (!type || std::strcmp(type, "usb_device") != 0) return false;
    if (hexAttr<uint16_t>(attr(usb, "idVendor"), 0) != id.vendorId ||
        hexAttr<uint16_t>(attr(usb, "idProduct"), 0) != id.productId)
        return false;
    return id.serial.empty() || attr(usb, "serial") == id.serial;
}

} // namespace

std::optional<std::vector<UsbTty>> scanUsbTtys()
{
    UdevPtr<udev> ctx(udev_new());
    if (!ctx) return std::nullopt;
    UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx.get()));
    std::vector<UsbTty> found;
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "tty") < 0 || !collect(ctx.get(), en.get(), found))
        return std::nullopt;
    return found;
}

std::optional<std::vector<UsbTty>> scanUsbTtysOf(const UsbIdentity& id, int interfaceNumber)
{
    UdevPtr<udev> ctx(udev_new());
    if (!ctx) return std::nullopt;
    std::vector<UsbTty> found;

    // The remembered path wins over any other device that claims the same serial number, so
    // when the device there has the tty, no other device can change the answer.
    if (!id.usbDevice.empty()) {
        UdevPtr<udev_device> there(udev_device_new_from_syspath(ctx.get(), id.usbDevice.c_str()));
        if (there && carries(there.get(), id)) {
            if (!collectUnder(ctx.get(), there.get(), found)) return std::nullopt;
            for (const auto& t : found)
                if (t.interfaceNumber == interfaceNumber) return found;
        }
    }
    found.clear();
    if (id.serial.empty()) return found;   // found only at its path, and it is not there

    // Moved (or its tty is missing there): every USB device that claims the serial number.
    UdevPtr<udev_enumerate> en(udev_enumerate_new(ctx.get()));
    if (!en || udev_enumerate_add_match_subsystem(en.get(), "usb") < 0 || udev_enumerate_scan_devices(en.get()) < 0)
        return std::nullopt;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(en.get()))
    {
        UdevPtr<udev_device> usb(udev_device_new_from_syspath(ctx.get(), udev_list_entry_get_name(entry)));
        if (usb && carries(usb.get(), id) && !collectUnder(ctx.get(), usb.get(), found)) return std::nullopt;
    }
    return found;
}

} // namespace vlx
