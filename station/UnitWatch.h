#pragma once
// Waits for units to come and go without polling: a libudev monitor on the tty subsystem,
// and poll() on its descriptor (and on a wake-up descriptor), so that a waiting station
// sleeps in the kernel until a device event or an interrupt arrives. Where something may
// change without an event of its own (a refused discovery, a unit udev is still setting
// up), the caller asks to be woken again soon as well.
#include "platform/WakeEvent.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct udev;
struct udev_monitor;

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
    // Every unit whose USB-serial tty is attached, from one scan; nothing when the scan failed.
    std::optional<std::vector<Unit>> attachedUnits() const;
    // The descriptor that becomes readable on a tty event, for callers that poll themselves;
    // drain() then reads the events waiting. -1 without a monitor.
    int eventFd() const;
    void drain();

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

// True while a tty of the USB device with this serial number (or "usb-path:" device path)
// is attached.
bool identityAttached(const std::string& identity);
