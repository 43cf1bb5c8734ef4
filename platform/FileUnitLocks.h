#pragma once
// Run locks as flock() on a file per unit. The folder is /run/lock (shared by every user).
// Only when that folder itself is unusable (missing, not a folder, not searchable, or the
// unit's lock file is missing and cannot be made there) does the lock go to a private folder
// of the user: $XDG_RUNTIME_DIR, else /tmp/vlx730-lock-<uid>. A lock file in a usable shared
// folder that cannot serve (another user's unreadable file, a FIFO, a folder, a symbolic
// link) is Unusable and never moves the lock elsewhere: that would let two users' runs take
// one unit at once. So is a folder where another user could remove a held lock file (one
// that belongs to someone other than root and this user, or that group or others may write
// to without the sticky bit): Failed, and not sidestepped. VLX730_LOCK_DIR names another folder, used alone (the virtual unit gives
// each test bed its own, so that parallel tests do not see each other's units).
#include "platform/UnitLock.h"

#include <string>
#include <utility>

namespace vlx {

class FileUnitLocks final : public UnitLocks {
public:
    explicit FileUnitLocks(std::string sharedFolder = "/run/lock") : m_sharedFolder(std::move(sharedFolder)) {}
    // A port the USB-serial port check listed is the device listed under it; a port never
    // listed is whatever a fresh scan finds at /dev/ttyACM<port-1>.
    std::string identityOfPort(uint16_t port) override;
    using UnitLocks::tryLock;
    UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held,
                           UnitLockProblem* problem) override;

private:
    std::string m_sharedFolder;
};

// The file name of a unit's lock: "vlx730-<identity>.lock" with every byte outside
// [A-Za-z0-9._-] written as %XX, so that no identity can name another folder; a long
// identity is cut and followed by a hash of the whole.
std::string unitLockFileName(const std::string& identity);

// Takes the lock in `dir` without following a symbolic link at the lock file and without
// ever writing to an existing file. Busy when another open file holds it; Unusable when the
// lock file exists but cannot be opened or is not a regular file; Failed when `dir` cannot be
// used or the system refuses. `problem` (when not null) gets the path and reason of a failure.
UnitLockResult tryLockInFolder(const std::string& dir, const std::string& identity,
                               std::unique_ptr<HeldUnitLock>& held, UnitLockProblem* problem = nullptr);

} // namespace vlx
