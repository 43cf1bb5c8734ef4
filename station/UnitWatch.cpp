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
// A unit may show several serial interfaces; counting just this one lists it once.
constexpr int kUsbSerialInterface = 0;

// A udev daemon runs and keeps its database; without one no device is ever "initialised".
// The virtual unit's umockdev bed shows made-up devices that udev never saw.
bool udevKeepsDatabase(udev* u)
{
    // A variable that is set but empty counts as not set.
    if (const char* bed = std::getenv("UMOCKDEV_DIR"); bed && *bed) return false;
    std::unique_ptr<udev_queue, udev_queue* (*)(udev_queue*)> queue(udev_queue_new(u), &udev_queue_unref);
    return queue && udev_queue_get_udev_is_active(queue.get()) != 0;
}

struct TtySetUp {
    bool done = false;
    std::optional<uint64_t> usec;   // USEC_INITIALIZED, when udev gives one that is a number
};

// A device udev cannot find, such as one just unplugged, comes back as not done and without a
// time.
TtySetUp ttySetUp(udev* u, const std::string& devNode)
{
    const auto slash = devNode.rfind('/');
    // udev looks a device up by its kernel name: "/dev/ttyACM0" becomes "ttyACM0".
    const std::string name = slash == std::string::npos ? devNode : devNode.substr(slash + 1);
    TtySetUp setUp;
    udev_device* d = udev_device_new_from_subsystem_sysname(u, "tty", name.c_str());
    if (!d) return setUp;
    // The call returns a negative number on error, which must not pass for true.
    setUp.done = udev_device_get_is_initialized(d) > 0;
    if (const char* text = udev_device_get_property_value(d, "USEC_INITIALIZED")) {
        uint64_t value = 0;
        const std::string_view digits(text);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // The whole text has to be a number above zero: "123x" stops early at the x and is
        // dropped. The text belongs to the device, so it is parsed before the unref.
        if (ec == std::errc() && end == digits.data() + digits.size() && value > 0) setUp.usec = value;
    }
    udev_device_unref(d);
    return setUp;
}

} // namespace

UnitWatch::UnitWatch()
{
    m_udev = udev_new();
    if (!m_udev) return;
    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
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

namespace {
bool isUnitTty(const vlx::UsbTty& t)
{
    return t.vendorId == kVendorId && t.productId == kProductId && t.interfaceNumber == kUsbSerialInterface;
}

// The port of a USB device (its syspath): udev's ID_PATH, else the device's kernel name, which
// the kernel builds from the bus and the hub ports on the way ("1-2.3").
std::string portOf(udev* ctx, const std::string& usbDevice)
{
    if (usbDevice.empty()) return {};
    if (ctx) {
        if (udev_device* d = udev_device_new_from_syspath(ctx, usbDevice.c_str())) {
            const char* path = udev_device_get_property_value(d, "ID_PATH");
            // Copied, because the property's text goes away with the device.
            std::string port = path ? path : "";
            udev_device_unref(d);
            if (!port.empty()) return port;
        }
    }
    const auto slash = usbDevice.find_last_of('/');
    // A path ending in "/1-2.3" gives "usb-1-2.3".
    return "usb-" + usbDevice.substr(slash == std::string::npos ? 0 : slash + 1);
}
} // namespace

UnitWatch::Known UnitWatch::knownOf(const vlx::UsbTty& t) const
{
    Known k;
    k.tty = t;
    Unit& u = k.unit;
    u.identity = vlx::runLockIdentityOf(vlx::identityOf(t));
    u.port = portOf(m_udev, t.usbDevice);
    if (const auto serial = vlx::parseHexSerial(u.identity)) {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", *serial);
        u.serial = text;
    }
    return k;
}

UnitWatch::KnownTtys* UnitWatch::known() const
{
    // The events waiting are taken in first, so that a look is as current as the queue.
    takeEvents();
    // Without a monitor nothing would keep the list true: every look reads the ttys.
    if (m_known && m_monitor) return &*m_known;
    ++m_fullScans;
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) {
        m_known.reset();
        return nullptr;
    }
    KnownTtys units;
    for (const auto& t : *ttys)
        if (isUnitTty(t)) units.emplace(t.sysPath, knownOf(t));
    m_known = std::move(units);
    return &*m_known;
}

// Whether udev is done with the tty; asked again only until it is.
bool UnitWatch::setUp(Known& k) const
{
    if (!k.setUpSeen) {
        const TtySetUp now = ttySetUp(m_udev, k.tty.devNode);
        k.setUpSeen = now.done;
        k.setUpUsec = now.usec;
    }
    return k.setUpSeen;
}

UnitWatch::Presence UnitWatch::unitPresence(const std::string& serial) const
{
    KnownTtys* units = known();
    if (!units) return Presence::None;
    const auto wanted = serial.empty() ? std::nullopt : vlx::parseHexSerial(serial);
    const bool checkInit = m_udev && udevKeepsDatabase(m_udev);
    Presence found = Presence::None;
    for (auto& [path, k] : *units) {
        if (wanted && vlx::parseHexSerial(k.tty.serial) != wanted) continue;
        if (!checkInit || setUp(k)) return Presence::Ready;
        found = Presence::NotSetUp;
    }
    return found;
}

std::optional<std::vector<UnitWatch::Unit>> UnitWatch::attachedUnits() const
{
    KnownTtys* known = this->known();
    if (!known) return std::nullopt;
    std::vector<Unit> units;
    const bool checkInit = m_udev && udevKeepsDatabase(m_udev);
    for (auto& [path, k] : *known) {
        if (k.unit.identity.empty()) continue;
        Unit u = k.unit;
        if (checkInit) {
            u.ready = setUp(k);
            u.initialisedUsec = k.setUpUsec;
        }
        units.push_back(std::move(u));
    }
    return units;
}

int UnitWatch::eventFd() const
{
    return m_monitor ? udev_monitor_get_fd(m_monitor) : -1;
}

void UnitWatch::drain()
{
    takeEvents();
}

void UnitWatch::takeEvents() const
{
    if (!m_monitor) return;
    for (;;) {
        errno = 0;
        udev_device* d = udev_monitor_receive_device(m_monitor);
        if (d) {
            if (m_known) learn(d);
            udev_device_unref(d);
            continue;
        }
        // The kernel dropped events for a full queue; the ones after it are still read.
        if (errno == ENOBUFS) {
            m_known.reset();
            continue;
        }
        break;
    }
}

// Reads the tty at `sysPath` as it is now: kept when it is a unit's, forgotten otherwise.
void UnitWatch::reread(const std::string& sysPath) const
{
    udev_device* d = udev_device_new_from_syspath(m_udev, sysPath.c_str());
    const auto tty = d ? vlx::describeUsbTty(d) : std::nullopt;
    if (d) udev_device_unref(d);
    if (tty && isUnitTty(*tty))
        m_known->insert_or_assign(sysPath, knownOf(*tty));
    else
        m_known->erase(sysPath);
}

void UnitWatch::learn(udev_device* device) const
{
    const char* action = udev_device_get_action(device);
    const char* subsystem = udev_device_get_subsystem(device);
    const char* sysPath = udev_device_get_syspath(device);
    if (!action || !subsystem || !sysPath) {
        m_known.reset();   // an event that names nothing cannot be placed
        return;
    }
    const std::string_view act(action);
    const std::string path(sysPath);
    if (std::string_view(subsystem) == "usb") {
        // A unit's USB device: its ttys go with it, or are read again with its new attributes.
        std::vector<std::string> below;
        for (const auto& [ttyPath, k] : *m_known)
            if (k.tty.usbDevice == path) below.push_back(ttyPath);
        for (const auto& ttyPath : below) {
            if (act == "remove")
                m_known->erase(ttyPath);
            else
                reread(ttyPath);
        }
        return;
    }
    if (act == "remove") {
        m_known->erase(path);
    } else if (act == "move") {
        m_known.reset();   // renamed: which tty it was before is not kept
    } else {
        reread(path);   // added, changed, bound: as it is now
    }
}

bool identityAttached(const std::string& identity)
{
    const auto ttys = vlx::scanUsbTtys();
    if (!ttys) return true;   // unknown: keep waiting for the next event
    for (const auto& t : *ttys) {
        // The interface number is not checked here: a unit counts as attached while one of its
        // serial interfaces is left.
        if (t.vendorId != kVendorId || t.productId != kProductId) continue;
        if (vlx::runLockIdentityOf(vlx::identityOf(t)) == identity) return true;
    }
    return false;
}
