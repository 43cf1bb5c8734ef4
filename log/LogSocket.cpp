#include "log/LogSocket.h"

#include "platform/UniqueFd.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vlxlog {
namespace {

std::atomic<DeliveryObserver> g_observer{nullptr};
std::atomic<void*> g_observerContext{nullptr};

bool deliver(const std::string& path, std::span<const uint8_t> datagram)
{
    // Pin the file first, without following a link, and check it is our own socket. The
    // datagram then goes to that very inode through /proc, so nothing can be swapped in
    // between the check and the send (and long paths work too).
    const vlx::UniqueFd target(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0) return false;
    struct stat st {};
    if (::fstat(target.get(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return false;

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "/proc/self/fd/%d", target.get());

    const vlx::UniqueFd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return false;
    const ssize_t sent = ::sendto(sock.get(), datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return sent >= 0 && static_cast<size_t>(sent) == datagram.size();
}

} // namespace

std::string socketPath()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir != nullptr && dir[0] == '/') return std::string(dir) + "/LogMonitor";
    return "/tmp/LogMonitor-" + std::to_string(::getuid());
}

bool sendToViewer(const std::string& path, std::span<const uint8_t> datagram)
{
    const bool ok = deliver(path, datagram);
    if (const auto observer = g_observer.load()) observer(g_observerContext.load());
    return ok;
}

void setDeliveryObserver(DeliveryObserver observer, void* context)
{
    if (observer) {
        g_observerContext.store(context);
        g_observer.store(observer);
    } else {
        g_observer.store(nullptr);
        g_observerContext.store(nullptr);
    }
}

} // namespace vlxlog
