#include "platform/FileUnitLocks.h"

#include "platform/Hv730UsbSerialEx.h"
#include "platform/Hex.h"
#include "platform/UdevScan.h"
#include "platform/UniqueFd.h"
#include "platform/UsbTtyResolver.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace vlx {
namespace {

constexpr size_t kMaxIdentityChars = 96;

class FileLock final : public HeldUnitLock {
public:
    explicit FileLock(UniqueFd fd) : m_fd(std::move(fd)) {}

private:
    UniqueFd m_fd;   // closing the last descriptor drops the flock
};

bool isSafeChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

uint64_t fnv1a(const std::string& text)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Short English texts for the log; strerror() would follow the user's locale.
std::string errnoText(int e)
{
    switch (e) {
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "missing";
    case ENOTDIR: return "not a folder";
    case EROFS: return "read-only file system";
    case ENOSPC:
    case EDQUOT: return "no space left";
    case EMFILE:
    case ENFILE: return "too many open files";
    case ENOMEM: return "out of memory";
    default: return "error " + std::to_string(e);
    }
}

// Failures that say nothing about the folder or the file: the process or the system is short
// of something. They never move the lock to another folder.
bool isSystemShortage(int e) { return e == EMFILE || e == ENFILE || e == ENOMEM || e == ENOLCK; }

std::string fileKindText(mode_t mode)
{
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

// What one try in one folder came to. `folderUnusable` marks a Failed that lies with the
// folder itself, the only failure after which another folder may be tried.
struct FolderAttempt {
    UnitLockResult result;
    bool folderUnusable = false;
};

FolderAttempt problemAt(UnitLockResult result, bool folderUnusable, UnitLockProblem& problem, std::string path,
                        std::string reason)
{
    problem = {std::move(path), std::move(reason)};
    return {result, folderUnusable};
}

// Opens the lock file for reading only, creating it when missing. Another user's file in a
// sticky folder cannot be opened with O_CREAT where protected_regular is on, so an existing
// file is opened without it. O_NONBLOCK keeps a planted FIFO from blocking the open.
FolderAttempt openLockFile(int dirFd, const std::string& dir, const std::string& name, UniqueFd& out,
                           UnitLockProblem& problem)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const std::string path = joinPath(dir, name);
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.reset(::openat(dirFd, name.c_str(), kFlags));
        if (out.valid()) return {UnitLockResult::Acquired};
        const int openErr = errno;
        if (openErr != ENOENT) {
            if (isSystemShortage(openErr))
                return problemAt(UnitLockResult::Failed, false, problem, path, errnoText(openErr));
            // Refused: by the file, or by a folder that cannot be searched (then even a look
            // at the file is refused).
            struct stat st {};
            if ((openErr == EACCES || openErr == EPERM) && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return problemAt(UnitLockResult::Failed, true, problem, dir, "folder " + errnoText(errno));
            // The file is there and cannot be opened: it is this unit's lock file all the same.
            const std::string reason = openErr == ELOOP                        ? "a symbolic link"
                                       : openErr == EACCES || openErr == EPERM ? "not readable by this user"
                                       : openErr == ENXIO                      ? "a socket or device"
                                                                               : "cannot be opened, " + errnoText(openErr);
            return problemAt(UnitLockResult::Unusable, false, problem, path, reason);
        }
        out.reset(::openat(dirFd, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
        if (out.valid()) {
            // Readable by every user whatever the umask, so that their runs can lock it too.
            ::fchmod(out.get(), 0644);
            return {UnitLockResult::Acquired};
        }
        const int createErr = errno;
        if (createErr == EEXIST) continue;   // made by another run in between: open that one
        // No lock file, and none can be made: the folder is of no use to this user.
        return problemAt(UnitLockResult::Failed, !isSystemShortage(createErr), problem, dir,
                         "cannot create the lock file, " + errnoText(createErr));
    }
    return problemAt(UnitLockResult::Failed, false, problem, path, "keeps being removed and made again");
}

FolderAttempt lockInFolder(const std::string& dir, const std::string& identity, std::unique_ptr<HeldUnitLock>& held,
                           UnitLockProblem& problem)
{
    // O_PATH: the folder only has to be searchable, as for any path lookup.
    const UniqueFd dirFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid()) {
        const int e = errno;
        return problemAt(UnitLockResult::Failed, !isSystemShortage(e), problem, dir, "folder " + errnoText(e));
    }
    // Whoever may remove or rename a lock file held by a run lets a second run make a new one
    // and take the unit as well: the folder must be root's or this user's, and one that group
    // or others may write to must be sticky (as /run/lock and /tmp are). Such a folder is not
    // sidestepped either: the runs of the users who can write there would still meet in it.
    struct stat dirSt {};
    if (::fstat(dirFd.get(), &dirSt) != 0) {
        const int e = errno;
        return problemAt(UnitLockResult::Failed, !isSystemShortage(e), problem, dir, "folder " + errnoText(e));
    }
    if (dirSt.st_uid != 0 && dirSt.st_uid != ::geteuid())
        return problemAt(UnitLockResult::Failed, false, problem, dir,
                         "folder belongs to user " + std::to_string(dirSt.st_uid));
    if ((dirSt.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (dirSt.st_mode & S_ISVTX) == 0)
        return problemAt(UnitLockResult::Failed, false, problem, dir,
                         "folder others may write to without the sticky bit: they could remove a held lock");
    const std::string name = unitLockFileName(identity);
    UniqueFd fd;
    if (const auto opened = openLockFile(dirFd.get(), dir, name, fd, problem); opened.result != UnitLockResult::Acquired)
        return opened;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return problemAt(UnitLockResult::Failed, false, problem, joinPath(dir, name), errnoText(errno));
    if (!S_ISREG(st.st_mode))
        return problemAt(UnitLockResult::Unusable, false, problem, joinPath(dir, name), fileKindText(st.st_mode));
    int rc = 0;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == EWOULDBLOCK) return {UnitLockResult::Busy};
        return problemAt(UnitLockResult::Failed, false, problem, joinPath(dir, name), "flock " + errnoText(errno));
    }
    held = std::make_unique<FileLock>(std::move(fd));
    return {UnitLockResult::Acquired};
}

// The user's own folder for locks when the shared one is unusable: it must be a real
// folder owned by this user that nobody else can write to. Empty (and `problem` filled) when
// there is none.
std::string privateFolder(UnitLockProblem& problem)
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = xdg && *xdg ? std::string(xdg) : "/tmp/vlx730-lock-" + std::to_string(::getuid());
    if (!(xdg && *xdg)) ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        problem = {dir, "private folder " + errnoText(errno)};
        return {};
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = {dir, "not a private folder of this user"};
        return {};
    }
    return dir;
}

} // namespace

std::string unitLockFileName(const std::string& identity)
{
    std::string escaped;
    for (char c : identity) {
        if (isSafeChar(c)) {
            escaped.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            escaped += {'%', hexDigit(b >> 4, HexCase::Upper), hexDigit(b, HexCase::Upper)};
        }
    }
    if (escaped.size() > kMaxIdentityChars) {
        char hash[17];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(identity)));
        escaped.resize(kMaxIdentityChars);
        escaped += std::string("~") + hash;
    }
    return "vlx730-" + escaped + ".lock";
}

UnitLockResult tryLockInFolder(const std::string& dir, const std::string& identity,
                               std::unique_ptr<HeldUnitLock>& held, UnitLockProblem* problem)
{
    UnitLockProblem unused;
    return lockInFolder(dir, identity, held, problem ? *problem : unused).result;
}

std::string FileUnitLocks::identityOfPort(uint16_t port)
{
    if (port < 1) return {};
    if (const auto listed = Hv730UsbSerialEx_ListedDevice(port)) return runLockIdentityOf(*listed);
    const auto ttys = scanUsbTtys();
    if (!ttys) return {};
    for (const auto& t : *ttys)
        if (t.acmIndex == port - 1) return runLockIdentityOf(identityOf(t));
    return {};
}

UnitLockResult FileUnitLocks::tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held,
                                      UnitLockProblem* problem)
{
    UnitLockProblem unused;
    UnitLockProblem& why = problem ? *problem : unused;
    if (const char* forced = std::getenv("VLX730_LOCK_DIR"); forced && *forced)
        return lockInFolder(forced, identity, held, why).result;
    const FolderAttempt shared = lockInFolder(m_sharedFolder, identity, held, why);
    if (!shared.folderUnusable) return shared.result;
    const std::string own = privateFolder(why);
    return own.empty() ? UnitLockResult::Failed : lockInFolder(own, identity, held, why).result;
}

} // namespace vlx
