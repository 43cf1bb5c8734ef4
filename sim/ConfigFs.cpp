/*
 * Carries out the gadget tree's file operations as plain system calls, turning their -1 into the
 * errno value. Nothing is kept between calls; each descriptor is closed on return.
 */
#include "sim/ConfigFs.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlxsim {
namespace {

int result(int rc) { return rc == 0 ? 0 : errno; }

} // namespace

int ConfigFs::makeDir(const std::string& path) { return result(::mkdir(path.c_str(), 0755)); }

int ConfigFs::removeDir(const std::string& path) { return result(::rmdir(path.c_str())); }

int ConfigFs::makeLink(const std::string& target, const std::string& path) { return result(::symlink(target.c_str(), path.c_str())); }

int ConfigFs::removeLink(const std::string& path) { return result(::unlink(path.c_str())); }

int ConfigFs::write(const std::string& path, const std::string& text)
{
    const vlx::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid()) return errno;
    const int fd = file.get();
    ssize_t n;
    // Only an interrupted call that wrote nothing is repeated. A short write, say 3 bytes of 5, is
    // not continued but reported as EIO, as the rest would arrive as a second piece.
    do n = ::write(fd, text.data(), text.size());
    while (n < 0 && errno == EINTR);
    return n < 0 ? errno : (static_cast<size_t>(n) == text.size() ? 0 : EIO);
}

std::optional<std::string> ConfigFs::read(const std::string& path)
{
    const vlx::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) return std::nullopt;
    const int fd = file.get();
    std::string text;
    char buf[512];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The limit is checked before appending, so the text can end up to 512 bytes above 65536.
        if (n <= 0 || text.size() > 65536) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

} // namespace vlxsim
