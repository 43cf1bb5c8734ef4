#pragma once
// Waits for units to come and go without polling: a libudev monitor on the tty subsystem,
// and poll() on its descriptor (and on a wake-up descriptor), so that a waiting station
// sleeps in the kernel until a device event or an interrupt arrives.
#include <functional>
#include <memory>
#include <string>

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

    enum class Wake { Ready, Woken, Failed };
    // Returns Ready as soon as `ready()` is true; it is asked at once and after every tty
    // event. Returns Woken when `wakeFd` becomes readable first.
    Wake waitUntil(const std::function<bool()>& ready, int wakeFd);

private:
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
};

// True when a unit's USB-serial tty is attached; with `serial` non-empty, only that unit's.
bool unitAttached(const std::string& serial);
// True while a tty of the USB device with this serial number (or "usb-path:" device path)
// is attached.
bool identityAttached(const std::string& identity);
