#pragma once
// Waits for units to come and go without polling: a libudev monitor on the tty subsystem,
// and poll() on its descriptor (and on a wake-up descriptor), so that a waiting station
// sleeps in the kernel until a device event or an interrupt arrives. Where something may
// change without an event of its own (a refused discovery, a unit udev is still setting
// up), the caller asks to be woken again soon as well.
//
// What the watch knows of the units' ttys is kept from the monitor's events (a tty or its
// USB device added, changed or removed), so that a look at the units reads no tty but the
// ones an event named: every tty is read only at the first look and again after events
// were lost (the monitor's queue overflowed) or one could not be placed.
#include "platform/UdevScan.h"
#include "platform/WakeEvent.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;
struct udev_device;

class UnitWatch {
public:
    UnitWatch();
    ~UnitWatch();
    UnitWatch(const UnitWatch&) = delete;
    UnitWatch& operator=(const UnitWatch&) = delete;

    // False when libudev could not give a monitor.
    bool ok() const { return m_monitor != nullptr; }

    struct Readiness {
        bool ready = false;
        bool askAgainSoon = false;   // look again after soonMs even without a device event
    };
    enum class Wake { Ready, Woken, Failed };
    // Returns Ready as soon as `ready(first)` says so; it is asked at once (first = true),
    // after every tty event, after every wake of `lookAgain` (when given) and, while it asks
    // for it, every soonMs. Returns Woken when `wakeFd` becomes readable first.
    Wake waitUntil(const std::function<Readiness(bool first)>& ready, int wakeFd, int soonMs,
                   const vlx::WakeEvent* lookAgain = nullptr);

    enum class Presence {
        None,           // no unit's USB-serial tty
        NotSetUp,       // a unit's tty exists, but udev has not finished with it yet
        Ready,          // a unit's tty that udev has set up (rules, permissions applied)
    };
    // Whether a unit's USB-serial tty is attached; with `serial` non-empty, only that unit's.
    // A tty counts as set up once udev has initialised it; where no udev daemon keeps a
    // database (a container, the virtual unit's test bed), every tty counts as set up.
    Presence unitPresence(const std::string& serial) const;

    struct Unit {
        std::string identity;   // the run-lock identity: its serial number, or "usb-path:..."
        std::string serial;     // its serial number as 8 hexadecimal digits; empty when it has none that fits
        bool ready = true;      // its tty is set up (as unitPresence counts it)
        // When udev set up its tty (udev's USEC_INITIALIZED: CLOCK_MONOTONIC microseconds),
        // which is when this plugging of the unit began; nothing where no udev daemon keeps
        // a database (a container, the virtual unit's bed) or udev does not say.
        std::optional<uint64_t> initialisedUsec;
        // The USB port it sits in: udev's ID_PATH of its USB device ("pci-0000:00:14.0-usb-0:2.3"),
        // or "usb-" and the device's kernel name ("usb-1-2.3") where udev does not say.
        std::string port;
    };
    // Every unit whose USB-serial tty is attached; nothing when the ttys could not be read.
    std::optional<std::vector<Unit>> attachedUnits() const;
    // The descriptor that becomes readable on a device event, for callers that poll
    // themselves; drain() then takes in the events waiting (a look takes them in too).
    // -1 without a monitor.
    int eventFd() const;
    void drain();
    // The events since the last drain may be incomplete: the next look reads every tty.
    // Taking in the events does the same when the kernel dropped some (ENOBUFS).
    void eventsLost() { m_known.reset(); }
    // How many times every tty was read, for tests and benchmarks.
    uint64_t fullScans() const { return m_fullScans; }

private:
    struct Known {
        vlx::UsbTty tty;
        Unit unit;                  // identity, serial and port; readiness is filled in by a look
        bool setUpSeen = false;     // udev was seen done with the tty: not asked again
        std::optional<uint64_t> setUpUsec;
    };
    using KnownTtys = std::map<std::string, Known>;   // the units' ttys, by syspath
    KnownTtys* known() const;
    Known knownOf(const vlx::UsbTty& tty) const;
    bool setUp(Known& k) const;
    void takeEvents() const;
    void learn(udev_device* device) const;
    void reread(const std::string& sysPath) const;

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    // Filled at the first look and kept from the events; empty until then, after lost events
    // and without a monitor.
    mutable std::optional<KnownTtys> m_known;
    mutable uint64_t m_fullScans = 0;
};

// True while a tty of the USB device with this serial number (or "usb-path:" device path)
// is attached.
bool identityAttached(const std::string& identity);
