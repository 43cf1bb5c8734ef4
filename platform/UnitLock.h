#pragma once
// Run locks: one update run at a time per unit, across processes and users. A unit is
// known by the identity of its USB device (its serial number), so two ports of one unit,
// or a unit that comes back on another port after its restart, share one lock.
#include <cstdint>
#include <memory>
#include <string>

namespace vlx {

// A lock that is held; destroying it releases the lock. The kernel releases it as well
// when the process ends in any way, so a killed run never leaves a unit blocked.
class HeldUnitLock {
public:
    virtual ~HeldUnitLock() = default;
};

enum class UnitLockResult {
    Acquired,
    Busy,     // another run holds the unit
    Failed,   // no lock could be made (no usable lock folder)
};

class UnitLocks {
public:
    virtual ~UnitLocks() = default;
    // The identity of the unit behind USB-serial port `port` (/dev/ttyACM<port-1>): the USB
    // device's serial number, or its device path when it has none; empty when the port is
    // not on a USB device.
    virtual std::string identityOfPort(uint16_t port) = 0;
    // Tries once, without waiting. On Acquired, `held` owns the lock.
    virtual UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held) = 0;
};

// The run locks in use; defaults to the file locks of FileUnitLocks.h.
UnitLocks& unitLocks();
// Installs other run locks (nullptr restores the default). The caller keeps ownership.
void setUnitLocks(UnitLocks* locks);

} // namespace vlx
