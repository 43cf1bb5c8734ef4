#include "platform/FileUnitLocks.h"

#include "platform/UdevScan.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlx {
namespace {

constexpr size_t kMaxIdentityChars = 96;

class FileLock final : public HeldUnitLock {
public:
    explicit FileLock(int fd) : m_fd(fd) {}
    ~FileLock() override { ::close(m_fd); }   // closing the last descriptor drops the flock
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// Closes a descriptor unless it was handed on.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) ::close(fd);
    }
    int release()
    {
        const int f = fd;
        fd = -1;
        return f;
    }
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

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Opens the lock file for reading only, creating it when missing. Another user's file in a
// sticky folder cannot be opened with O_CREAT where protected_regular is on, so an existing
// file is opened without it. O_NONBLOCK keeps a planted FIFO from blocking the open.
int openLockFile(int dirFd, const std::string& name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::openat(dirFd, name.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT) return fd;
        fd = ::openat(dirFd, name.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
        if (fd >= 0) {
            // Readable by every user whatever the umask, so that their runs can lock it too.
            ::fchmod(fd, 0644);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// The user's own folder for locks when the shared one is unusable: it must be a real
// folder owned by this user that nobody else can write to.
std::string privateFolder()
{
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = xdg && *xdg ? std::string(xdg) : "/tmp/vlx730-lock-" + std::to_string(::getuid());
    if (!(xdg && *xdg)) ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return dir;
}

} // namespace

std::string unitLockFileName(const std::string& identity)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : identity) {
        if (isSafeChar(c)) {
            escaped.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            escaped += {'%', kHex[b >> 4], kHex[b & 0xF]};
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
                               std::unique_ptr<HeldUnitLock>& held)
{
    Fd dirFd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dirFd.fd < 0) return UnitLockResult::Failed;
    Fd fd{openLockFile(dirFd.fd, unitLockFileName(identity))};
    if (fd.fd < 0) return UnitLockResult::Failed;
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode)) return UnitLockResult::Failed;
    int rc = 0;
    do {
        rc = ::flock(fd.fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return errno == EWOULDBLOCK ? UnitLockResult::Busy : UnitLockResult::Failed;
    held = std::make_unique<FileLock>(fd.release());
    return UnitLockResult::Acquired;
}

std::string FileUnitLocks::identityOfPort(uint16_t port)
{
    if (port < 1) return {};
    const auto ttys = scanUsbTtys();
    if (!ttys) return {};
    for (const auto& t : *ttys) {
        if (t.acmIndex != port - 1) continue;
        const std::string serial = trimmed(t.serial);
        if (!serial.empty()) return serial;
        return t.usbDevice.empty() ? std::string() : "usb-path:" + t.usbDevice;
    }
    return {};
}

UnitLockResult FileUnitLocks::tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held)
{
    if (const char* forced = std::getenv("VLX730_LOCK_DIR"); forced && *forced)
        return tryLockInFolder(forced, identity, held);
    const UnitLockResult shared = tryLockInFolder(m_sharedFolder, identity, held);
    if (shared != UnitLockResult::Failed) return shared;
    const std::string own = privateFolder();
    return own.empty() ? UnitLockResult::Failed : tryLockInFolder(own, identity, held);
}

} // namespace vlx
