#pragma once
// Run locks as flock() on a file per unit. The folder is /run/lock (shared by every user);
// where that is missing or unusable, a private folder of the user: $XDG_RUNTIME_DIR, else
// /tmp/vlx730-lock-<uid>. VLX730_LOCK_DIR names another folder (the virtual unit gives each
// test bed its own, so that parallel tests do not see each other's units).
#include "platform/UnitLock.h"

#include <string>
#include <utility>

namespace vlx {

class FileUnitLocks final : public UnitLocks {
public:
    explicit FileUnitLocks(std::string sharedFolder = "/run/lock") : m_sharedFolder(std::move(sharedFolder)) {}
    std::string identityOfPort(uint16_t port) override;
    UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held) override;

private:
    std::string m_sharedFolder;
};

// The file name of a unit's lock: "vlx730-<identity>.lock" with every byte outside
// [A-Za-z0-9._-] written as %XX, so that no identity can name another folder; a long
// identity is cut and followed by a hash of the whole.
std::string unitLockFileName(const std::string& identity);

// Takes the lock in `dir` without following a symbolic link at the lock file and without
// ever writing to an existing file. Busy when another open file holds it.
UnitLockResult tryLockInFolder(const std::string& dir, const std::string& identity,
                               std::unique_ptr<HeldUnitLock>& held);

} // namespace vlx
