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
    Busy,       // another run holds the unit
    Unusable,   // the unit's lock file is there but cannot serve as a lock (see UnitLockProblem)
    Failed,     // no lock could be made (no usable lock folder, or the system refused)
};

// Why a lock was not taken (Unusable or Failed), for the log and for the user.
struct UnitLockProblem {
    std::string path;     // the lock file, or the folder when no lock file could be reached
    std::string reason;   // short English text for the log, e.g. "a FIFO"
};

class UnitLocks {
public:
    virtual ~UnitLocks() = default;
    // The identity of the unit behind USB-serial port `port`: the USB device's serial number,
    // or "usb-path:<syspath>" when it has none; empty when the port is not on a USB device.
    // A port the USB-serial port check listed is the device listed under it (discovery always
    // lists first, so the lock names the very device its opens reach).
    virtual std::string identityOfPort(uint16_t port) = 0;
    // Tries once, without waiting. On Acquired, `held` owns the lock; on Unusable and Failed,
    // `problem` (when not null) says what stood in the way.
    virtual UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held,
                                   UnitLockProblem* problem) = 0;
    // The same, for a caller that does not ask why.
    UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held)
    {
        return tryLock(identity, held, nullptr);
    }
};

// The run locks in use; defaults to the file locks of FileUnitLocks.h.
UnitLocks& unitLocks();
// Installs other run locks (nullptr restores the default). The caller keeps ownership.
void setUnitLocks(UnitLocks* locks);

} // namespace vlx
