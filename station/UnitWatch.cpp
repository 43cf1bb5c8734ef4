#include "station/UnitWatch.h"

#include "platform/SerialText.h"
#include "platform/UdevScan.h"
#include "platform/UsbTtyResolver.h"

#include <libudev.h>

#include <cerrno>
#include <charconv>
#include <string_view>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <poll.h>

namespace {
constexpr uint16_t kVendorId = 0x2E4B;
constexpr uint16_t kProductId = 0x0501;
constexpr int kUsbSerialInterface = 0;

// A udev daemon runs and keeps its database; without one no device is ever "initialised".
// The virtual unit's umockdev bed shows made-up devices that udev never saw.
bool udevKeepsDatabase(udev* u)
{
    if (const char* bed = std::getenv("UMOCKDEV_DIR"); bed && *bed) return false;
    std::unique_ptr<udev_queue, udev_queue* (*)(udev_queue*)> queue(udev_queue_new(u), &udev_queue_unref);
    return queue && udev_queue_get_udev_is_active(queue.get()) != 0;
}

struct TtySetUp {
    bool done = false;
    std::optional<uint64_t> usec;   // USEC_INITIALIZED, when udev gives one that is a number
};

TtySetUp ttySetUp(udev* u, const std::string& devNode)
{
    const auto slash = devNode.rfind('/');
    const std::string name = slash == std::string::npos ? devNode : devNode.substr(slash + 1);
    TtySetUp setUp;
    udev_device* d = udev_device_new_from_subsystem_sysname(u, "tty", name.c_str());
    if (!d) return setUp;
    setUp.done = udev_device_get_is_initialized(d) > 0;
    if (const char* text = udev_device_get_property_value(d, "USEC_INITIALIZED")) {
        uint64_t value = 0;
        const std::string_view digits(text);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec == std::errc() && end == digits.data() + digits.size() && value > 0) setUp.usec = value;
    }
    udev_device_unref(d);
    return setUp;
}

bool initialised(udev* u, const std::string& devNode)
{
    return ttySetUp(u, devNode).done;
}
} // namespace

UnitWatch::UnitWatch()
{
    m_udev = udev_new();
    if (!m_udev) return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        if (m_monitor) udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
}

UnitWatch::~UnitWatch()
{
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
}

UnitWatch::Wake UnitWatch::waitUntil(const std::function<Readiness(bool first)>& ready, int wakeFd, int soonMs,
                                     const vlx::WakeEvent* lookAgain)
{
    if (!m_monitor) return Wake::Failed;
    // Events already queued are drained before the state is read, so none is missed
    // between reading the state and sleeping.
    for (bool first = true;; first = false) {
        drain();
        if (lookAgain) lookAgain->drain();
        const Readiness now = ready(first);
        if (now.ready) return Wake::Ready;
        // A descriptor of -1 is passed over by poll().
        pollfd fds[3] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0},
                         {wakeFd, POLLIN, 0},
                         {lookAgain ? lookAgain->fd() : -1, POLLIN, 0}};
        const int n = ::poll(fds, 3, now.askAgainSoon ? soonMs : -1);
        if (n < 0 && errno != EINTR) return Wake::Failed;
        if (n > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) return Wake::Woken;
    }
}

UnitWatch::Presence UnitWatch::unitPresence(const std::string& serial) const
{
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) return Presence::None;
    const auto wanted = serial.empty() ? std::nullopt : vlx::parseHexSerial(serial);
    const bool checkInit = m_udev && udevKeepsDatabase(m_udev);
    Presence found = Presence::None;
    for (const auto& t : *ttys) {
        if (t.vendorId != kVendorId || t.productId != kProductId || t.interfaceNumber != kUsbSerialInterface) continue;
        if (wanted && vlx::parseHexSerial(t.serial) != wanted) continue;
        if (!checkInit || initialised(m_udev, t.devNode)) return Presence::Ready;
        found = Presence::NotSetUp;
    }
    return found;
}

namespace {
// The port of a USB device (its syspath): udev's ID_PATH, else the device's kernel name, which
// the kernel builds from the bus and the hub ports on the way ("1-2.3").
std::string portOf(udev* ctx, const std::string& usbDevice)
{
    if (usbDevice.empty()) return {};
    if (ctx) {
        if (udev_device* d = udev_device_new_from_syspath(ctx, usbDevice.c_str())) {
            const char* path = udev_device_get_property_value(d, "ID_PATH");
            std::string port = path ? path : "";
            udev_device_unref(d);
            if (!port.empty()) return port;
        }
    }
    const auto slash = usbDevice.find_last_of('/');
    return "usb-" + usbDevice.substr(slash == std::string::npos ? 0 : slash + 1);
}
} // namespace

std::optional<std::vector<UnitWatch::Unit>> UnitWatch::attachedUnits() const
{
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) return std::nullopt;
    std::vector<Unit> units;
    const bool checkInit = m_udev && udevKeepsDatabase(m_udev);
    for (const auto& t : *ttys) {
        if (t.vendorId != kVendorId || t.productId != kProductId || t.interfaceNumber != kUsbSerialInterface) continue;
        Unit u;
        if (checkInit) {
            const TtySetUp setUp = ttySetUp(m_udev, t.devNode);
            u.ready = setUp.done;
            u.initialisedUsec = setUp.usec;
        }
        u.identity = vlx::runLockIdentityOf(vlx::identityOf(t));
        u.port = portOf(m_udev, t.usbDevice);
        if (const auto serial = vlx::parseHexSerial(u.identity)) {
            char text[9];
            std::snprintf(text, sizeof text, "%08X", *serial);
            u.serial = text;
        }
        if (!u.identity.empty()) units.push_back(std::move(u));
    }
    return units;
}

int UnitWatch::eventFd() const
{
    return m_monitor ? udev_monitor_get_fd(m_monitor) : -1;
}

void UnitWatch::drain()
{
    if (!m_monitor) return;
    while (udev_device* d = udev_monitor_receive_device(m_monitor)) udev_device_unref(d);
}

bool identityAttached(const std::string& identity)
{
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) return true;   // unknown: keep waiting for the next event
    for (const auto& t : *ttys) {
        if (t.vendorId != kVendorId || t.productId != kProductId) continue;
        if (vlx::runLockIdentityOf(vlx::identityOf(t)) == identity) return true;
    }
    return false;
}
