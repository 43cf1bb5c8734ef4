/*
 * Sleeps until a tty event or a wake-up descriptor calls for another look, and scans the attached
 * ttys for a given unit. The content of an event is thrown away; what counts is the state that the
 * caller's `ready` reads afterwards.
 */
#include "ui/terminal/UnitWatch.h"

#include "platform/UdevScan.h"

#include <libudev.h>

#include <cerrno>
#include <poll.h>

namespace {
constexpr uint16_t kVendorId = 0x2E4B;
constexpr uint16_t kProductId = 0x0501;
constexpr int kUsbSerialInterface = 0;

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}
} // namespace

UnitWatch::UnitWatch()
{
    m_udev = udev_new();
    if (!m_udev) return;
    // The "udev" source delivers an event after udev has processed its rules, unlike the raw
    // "kernel" one.
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        if (m_monitor) udev_monitor_unref(m_monitor);
        // A null monitor is the mark of failure that ok() and waitUntil test.
        m_monitor = nullptr;
    }
}

UnitWatch::~UnitWatch()
{
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
}

UnitWatch::Wake UnitWatch::waitUntil(const std::function<bool()>& ready, int wakeFd)
{
    if (!m_monitor) return Wake::Failed;
    // Events already queued are drained before the state is read, so none is missed
    // between reading the state and sleeping.
    for (;;) {
        while (udev_device* d = udev_monitor_receive_device(m_monitor)) udev_device_unref(d);
        if (ready()) return Wake::Ready;
        pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int n = ::poll(fds, wakeFd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno != EINTR) return Wake::Failed;
        // The descriptor is not read here, so it stays readable and a later wait returns Woken
        // too, unless `ready` is true first.
        if (wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wake::Woken;
    }
}

bool unitAttached(const std::string& serial)
{
    const auto ttys = vlx::scanUsbTtys();
    // A failed scan counts as not attached here, whereas identityAttached then answers true.
    if (!ttys) return false;
    const auto wanted = serial.empty() ? std::nullopt : vlx::parseHexSerial(serial);
    for (const auto& t : *ttys) {
        if (t.vendorId != kVendorId || t.productId != kProductId || t.interfaceNumber != kUsbSerialInterface) continue;
        if (!wanted || vlx::parseHexSerial(t.serial) == wanted) return true;
    }
    return false;
}

bool identityAttached(const std::string& identity)
{
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) return true;   // unknown: keep waiting for the next event
    for (const auto& t : *ttys) {
        // No interface check, unlike unitAttached: one remaining tty of the device is enough.
        if (t.vendorId != kVendorId || t.productId != kProductId) continue;
        const std::string serial = trimmed(t.serial);
        // A device without a serial number is recognised by its USB path instead, in the form
        // "usb-path:" plus usbDevice.
        if (serial.empty() ? "usb-path:" + t.usbDevice == identity : serial == identity) return true;
    }
    return false;
}
