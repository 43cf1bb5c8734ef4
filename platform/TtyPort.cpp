#include "platform/TtyPort.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vlx {
namespace {

// A rate that is not listed is opened at 19200, with no error to tell the caller.
speed_t speedOf(uint32_t baud)
{
    switch (baud) {
    case 9600: return B9600;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B19200;
    }
}

// Whole milliseconds left, cut off at 0 because poll takes a negative timeout as "wait for ever".
// A remainder of 0.9 ms already counts as 0.
int msLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

} // namespace

TtyPort::Status TtyPort::open(const std::string& path, uint32_t baud, std::unique_ptr<TtyPort>& out)
{
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENODEV || errno == ENXIO) return Status::NotFound;
        if (errno == EBUSY) return Status::Busy;   // TIOCEXCL set by another program
        if (errno == EACCES || errno == EPERM) return Status::NoAccess;
        return Status::OpenFailed;
    }
    std::unique_ptr<TtyPort> port(new TtyPort(fd));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Status::Busy : Status::OpenFailed;
    // Emulated ttys refuse ioctls (ENOTTY); the flock above is what keeps others out there.
    port->m_exclusive = ::ioctl(fd, TIOCEXCL) == 0;

    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return Status::Termios;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speedOf(baud));
    ::cfsetospeed(&tio, speedOf(baud));
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) return Status::Termios;
    out = std::move(port);
    return Status::Ok;
}

TtyPort::~TtyPort()
{
    if (!m_fd.valid()) return;
    // The exclusive mode belongs to the tty, not to this open file: it would outlive the run
    // while anything else still holds the tty open, and keep the next run out. Only the
    // port that set it clears it (a refused second open must not open the tty to others).
    if (m_exclusive) (void)::ioctl(m_fd.get(), TIOCNXCL);
}

bool TtyPort::flush() { return ::tcflush(m_fd.get(), TCIOFLUSH) == 0; }

TtyPort::Status TtyPort::writeAll(std::span<const uint8_t> data, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(m_fd.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Status::Gone;
        pollfd p{m_fd.get(), POLLOUT, 0};
        int left = msLeft(deadline);
        if (left == 0) return Status::Timeout;
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) return Status::Gone;
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Status::Gone;
    }
    return Status::Ok;
}

TtyPort::Status TtyPort::readSome(std::vector<uint8_t>& into, int timeoutMs)
{
    pollfd p{m_fd.get(), POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    if (r < 0) return errno == EINTR ? Status::Ok : Status::Gone;
    if (r == 0) return Status::Ok;
    if (!(p.revents & POLLIN)) return Status::Gone;   // hang-up or error without data

    uint8_t chunk[4096];
    for (;;) {
        ssize_t n = ::read(m_fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            into.insert(into.end(), chunk, chunk + n);
            if (static_cast<size_t>(n) < sizeof chunk) return Status::Ok;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Status::Ok;
        // Readable but 0 bytes: the other side hung up (raw mode never returns 0 otherwise
        // after poll said there is input).
        return Status::Gone;
    }
}

} // namespace vlx
