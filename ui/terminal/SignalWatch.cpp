#include "ui/terminal/SignalWatch.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// SIGUSR1: a gang station's "abort your transfer" to its workers.
constexpr int kWatched[] = {SIGINT, SIGTERM, SIGUSR1, SIGTSTP, SIGTTIN, SIGTTOU};

sigset_t watchedSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kWatched) sigaddset(&set, sig);
    return set;
}

void ignore(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

void setDefault(int sig)
{
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

// Delivers `sig` to the calling thread with its default action.
void raiseUnblocked(int sig)
{
    // An inherited "ignore" would swallow the signal, so the default action is set before it is
    // raised.
    setDefault(sig);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(sig);
    ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

} // namespace

SignalWatch::SignalWatch(std::function<void(int)> onSignal) : m_onSignal(std::move(onSignal))
{
    ignore(SIGHUP);
    ignore(SIGPIPE);
    const sigset_t set = watchedSet();
    // Blocked first: a signal that arrives from here on waits for the watch.
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_signalFd.reset(::signalfd(-1, &set, SFD_CLOEXEC));
    if (!m_signalFd.valid() || !m_stop.ok()) {
        // Without a watch the signals keep their default actions.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    m_thread = std::thread([this] { watch(); });
}

SignalWatch::~SignalWatch()
{
    if (m_thread.joinable()) {
        m_stop.wake();
        m_thread.join();
    }
}

bool SignalWatch::isStop(int signal)
{
    return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU;
}

void SignalWatch::dieOf(int signal)
{
    raiseUnblocked(signal);
    // Should the signal not end the process (it cannot be delivered), end anyway.
    std::_Exit(128 + signal);
}

void SignalWatch::stopOf(int signal)
{
    // Returns once the process has been continued.
    raiseUnblocked(signal);
}

void SignalWatch::watch()
{
    for (;;) {
        pollfd fds[2] = {{m_signalFd.get(), POLLIN, 0}, {m_stop.fd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        signalfd_siginfo info{};
        const ssize_t n = ::read(m_signalFd.get(), &info, sizeof info);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n != static_cast<ssize_t>(sizeof info)) return;
        m_onSignal(static_cast<int>(info.ssi_signo));
    }
}
