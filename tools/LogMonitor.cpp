// LogMonitor: the viewer of the program's diagnostic log. Binds the log socket, prints one
// line per record (local time, source, text) and removes its socket when it ends.
#include "log/LogRecord.h"
#include "cmdline/OptionTable.h"
#include "log/LogSocket.h"
#include "platform/ProgramInfo.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStopSignal(int) { g_stop = 1; }

bool makeAddress(const std::string& path, sockaddr_un& addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when some process has a socket bound at path (another viewer is serving it).
bool isServed(const sockaddr_un& addr)
{
    const vlx::UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return true;
    const int rc = ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    // Only a refused connection proves nobody is there; anything else is left alone.
    return !(rc != 0 && err == ECONNREFUSED);
}

// Makes the path free for binding: nothing there, or a stale socket of ours (removed).
bool claimPath(const std::string& path, const sockaddr_un& addr)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        std::fprintf(stderr, "LogMonitor: %s exists and is not a socket of this user; leaving it alone\n",
                     path.c_str());
        return false;
    }
    if (isServed(addr)) {
        std::fprintf(stderr, "LogMonitor: another viewer is already serving %s\n", path.c_str());
        return false;
    }
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "LogMonitor: cannot remove the stale socket %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

std::string localTime(int64_t seconds)
{
    const auto t = static_cast<time_t>(seconds);
    struct tm parts {};
    char text[64];
    if (::localtime_r(&t, &parts) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return std::to_string(seconds);
    return text;
}

// Prints one datagram; false when stdout can no longer be written.
bool printDatagram(std::span<const uint8_t> datagram, size_t realSize)
{
    if (realSize != datagram.size() || !vlxlog::readLogRecord(datagram)) {
        std::printf("LogMonitor: ignored a datagram of %zu bytes (a record has %zu)\n", realSize, vlxlog::kRecordSize);
    } else {
        // A record quotes what a unit sent (its version, for one), and any program of this
        // user may send one: it is printed with its control characters escaped.
        const auto record = *vlxlog::readLogRecord(datagram);
        std::printf("%s  %s  %s\n", localTime(record.time).c_str(), vlx::shownText(vlx::toUtf8(record.source)).c_str(),
                    vlx::shownText(vlx::toUtf8(record.text)).c_str());
    }
    return std::fflush(stdout) == 0;
}

struct MonitorOptions {
    std::string socket = vlxlog::socketPath();
    bool help = false;
    bool version = false;
};

// The command line; --help is made from it, and the man page from --help.
const vlxcli::OptionTable<MonitorOptions>& monitorOptionTable()
{
    static const vlxcli::OptionTable<MonitorOptions> table = [] {
        vlxcli::OptionTable<MonitorOptions> t;
        t.options = {vlxcli::text("--socket", "PATH", &MonitorOptions::socket,
                                  "the socket to bind (default: $XDG_RUNTIME_DIR/LogMonitor, else\n"
                                  "/tmp/LogMonitor-<uid>)")};
        vlxcli::addHelpAndVersion(t.options);
        return t;
    }();
    return table;
}

std::string usage()
{
    constexpr size_t kColumn = 17;
    return "Usage: LogMonitor [--socket PATH]\n"
           "\n"
           "Prints the diagnostic log records of VLX730NANE_FirmUpdate and vlx730-update, one line\n"
           "per record: local time, source, text. The programs send records only when a file named\n"
           "LogMonitor lies in their update package folder, and drop them while no viewer runs.\n"
           "The socket is bound with mode 0600 and removed when the viewer ends (SIGINT, SIGTERM).\n"
           "\n"
           "Options:\n" +
           vlxcli::optionHelp(monitorOptionTable().options, kColumn) +
           "\n"
           "Exit status: 0 stopped by a signal, 1 the socket could not be bound or read, 2 a wrong\n"
           "command line.\n";
}

} // namespace

int main(int argc, char** argv)
{
    MonitorOptions opts;
    std::string error;
    if (!vlxcli::parseOptions(monitorOptionTable(), std::vector<std::string>(argv + 1, argv + argc), 0, opts, error))
        return vlx::reportUsageError("LogMonitor", error);
    if (opts.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (opts.version) return vlx::printVersion("LogMonitor");
    const std::string& path = opts.socket;

    sockaddr_un addr{};
    if (!makeAddress(path, addr)) {
        std::fprintf(stderr, "LogMonitor: socket path too long: %s\n", path.c_str());
        return 1;
    }
    if (!claimPath(path, addr)) return 1;

    vlx::UniqueFd socketFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socketFd.valid()) {
        std::perror("LogMonitor: socket");
        return 1;
    }
    const int fd = socketFd.get();
    // Bound with mode 0600 from the start: only this user may send records.
    const mode_t oldMask = ::umask(0177);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(oldMask);
    if (bound != 0) {
        std::fprintf(stderr, "LogMonitor: cannot bind %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    struct stat ours {};
    ::lstat(path.c_str(), &ours);

    // SIGINT and SIGTERM are blocked except while waiting in ppoll, so a stop request is
    // never missed between the flag check and the wait.
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);

    std::fprintf(stderr, "LogMonitor: listening on %s\n", path.c_str());
    int exitCode = 0;
    std::vector<uint8_t> buf(65536);
    while (!g_stop) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::ppoll(&pfd, 1, nullptr, &waitMask);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::perror("LogMonitor: ppoll");
            exitCode = 1;
            break;
        }
        for (;;) {
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0) break;
            const auto realSize = static_cast<size_t>(n);
            const size_t kept = realSize < buf.size() ? realSize : buf.size();
            if (!printDatagram(std::span<const uint8_t>(buf.data(), kept), realSize)) {
                g_stop = 1;
                break;
            }
        }
    }

    socketFd.reset();
    // Remove the socket only if it is still the one this viewer bound.
    struct stat now {};
    if (::lstat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
        ::unlink(path.c_str());
    return exitCode;
}
