#pragma once
#include "platform/UnitLock.h"
#include "platform/UsbIdentity.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Discovery results besides a port number (1..256). When the units seen give several
// reasons, a unit found wins; then SeveralUnits; then LockUnusable; then NoAccess; then
// UnitBusy; then NoUnit. NoAccess ranks above UnitBusy and NoUnit because it is the one
// the user can mend at once, and a unit the user may not open is not "not found".
namespace Discovery {
inline constexpr int32_t NoUnit = -1;        // none found, or the library's check failed
inline constexpr int32_t SeveralUnits = -2;
inline constexpr int32_t UnitBusy = -3;      // every unit found is held by another run
inline constexpr int32_t LockUnusable = -4;  // no unit taken, and a unit's lock file cannot be used
inline constexpr int32_t NoAccess = -5;      // no unit taken, and a unit's tty exists but this user may not
                                             // open it (not in dialout, not at the seat the udev rule serves)
} // namespace Discovery

struct FoundUnit {
    int32_t port = Discovery::NoUnit;
    // The run lock of the unit found; held for the whole run.
    std::unique_ptr<vlx::HeldUnitLock> lock;
    // The unit's USB serial number (or device path), as its run lock knows it. With a
    // refusal, the one unit listed, if only one was (no lock is held for it then).
    std::string identity;
    // The USB device the port listing named for the unit found: the device the run's opens
    // reach, and the one its command channel is to be scoped to. nullopt when none was found.
    std::optional<vlx::UsbIdentity> device;
    // With LockUnusable: the path of the (first) lock file that cannot be used.
    std::string lockProblemPath;
    // With NoAccess: the (first) tty this user may not open.
    std::string deniedTty;
};

// The USB-serial ports (1..256) of every connected unit, lowest first, none locked or
// opened; nothing when the port check failed. Logs what it found.
std::optional<std::vector<uint16_t>> ListUnitPorts();

// Finds the port of the single connected unit that no other run holds and takes that unit's
// run lock. A unit held by another run, or whose lock file cannot be used, is not counted,
// just as a port another program holds open is not; it is not even opened. The lock is taken
// by the identity of the device the port listing names, the one the opens reach. Logs what it
// found.
FoundUnit FindConnectedUnit();

// Restricts discovery to the unit with this USB serial number (8 hexadecimal digits, compared
// without regard to case); other units are neither locked nor opened. Empty: every unit counts.
void SetDiscoverySerial(const std::string& serial);
