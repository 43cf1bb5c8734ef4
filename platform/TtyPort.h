#pragma once
// One open tty: raw mode, exclusive, non-blocking; every wait is a poll with a timeout.
#include "platform/UniqueFd.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vlx {

class TtyPort {
public:
    enum class Status {
        Ok,
        NotFound,   // no such device node
        Busy,       // another program holds the port
        NoAccess,   // the device node exists, but this user may not open it (EACCES, EPERM)
        OpenFailed, // any other open error
        Termios,    // raw mode could not be set
        Timeout,    // a write did not go through in time
        Gone,       // the device hung up or an I/O error occurred
    };

    // Opens `path` with O_RDWR|O_NOCTTY|O_CLOEXEC|O_NONBLOCK, takes an exclusive flock (and
    // TIOCEXCL where the device supports it) and sets raw 8N1 at `baud`.
    static Status open(const std::string& path, uint32_t baud, std::unique_ptr<TtyPort>& out);
    ~TtyPort();
    TtyPort(const TtyPort&) = delete;
    TtyPort& operator=(const TtyPort&) = delete;

    // Discards unread input and unsent output.
    bool flush();
    // Writes every byte, waiting at most `timeoutMs` in all for room in the output queue.
    Status writeAll(std::span<const uint8_t> data, int timeoutMs);
    // Waits up to `timeoutMs` (0: not at all) for input and appends what is there to `into`.
    // Ok with nothing appended means the wait ran out.
    Status readSome(std::vector<uint8_t>& into, int timeoutMs);

private:
    explicit TtyPort(int fd) : m_fd(fd) {}
    UniqueFd m_fd;              // closing it also releases the flock
    bool m_exclusive = false;   // this port set TIOCEXCL, and clears it when it closes
};

} // namespace vlx
