#pragma once
#include "platform/UnitLock.h"

#include <cstdint>
#include <memory>
#include <string>

// Discovery results besides a port number (1..256).
namespace Discovery {
inline constexpr int32_t NoUnit = -1;        // none found, or the library's check failed
inline constexpr int32_t SeveralUnits = -2;
inline constexpr int32_t UnitBusy = -3;      // every unit found is held by another run
} // namespace Discovery

struct FoundUnit {
    int32_t port = Discovery::NoUnit;
    // The run lock of the unit found; held for the whole run.
    std::unique_ptr<vlx::HeldUnitLock> lock;
    // The unit's USB serial number (or device path), as its run lock knows it.
    std::string identity;
};

// Finds the port of the single connected unit that no other run holds and takes that unit's
// run lock. A unit held by another run is not counted, just as a port another program holds
// open is not. Logs what it found.
FoundUnit FindConnectedUnit();

// Restricts discovery to the unit with this USB serial number (8 hexadecimal digits, compared
// without regard to case); other units are neither locked nor opened. Empty: every unit counts.
void SetDiscoverySerial(const std::string& serial);
