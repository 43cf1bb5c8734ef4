/*
 * Moves bytes through a descriptor until the kernel takes or gives no more, repeating calls that a
 * signal interrupted. The descriptor must be non-blocking, or these loops would wait instead of
 * returning.
 */
#include "sim/FdIo.h"

#include <cerrno>
#include <unistd.h>

namespace vlxsim {

bool readAvailable(int fd, std::vector<uint8_t>& into)
{
    uint8_t buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.insert(into.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) also gives false; bytes read before it stay in `into`.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

void writeAvailable(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}

} // namespace vlxsim
