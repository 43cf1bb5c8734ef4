#include "ui/terminal/SignalWatch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeEnd{-1};

void onSignal(int sig)
{
    const int saved = errno;
    const int fd = g_writeEnd.load();
    const auto byte = static_cast<unsigned char>(sig);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

void setDisposition(int sig, void (*handler)(int))
{
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
}

constexpr unsigned char kStop = 0;

} // namespace

SignalWatch::SignalWatch(std::function<void(int)> onInterrupt) : m_onInterrupt(std::move(onInterrupt))
{
    setDisposition(SIGHUP, SIG_IGN);
    setDisposition(SIGPIPE, SIG_IGN);
    if (::pipe2(m_pipe, O_CLOEXEC) != 0) return;   // interrupts then keep their default action
    ::fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
    g_writeEnd.store(m_pipe[1]);
    m_thread = std::thread([this] { watch(); });
    setDisposition(SIGINT, onSignal);
    setDisposition(SIGTERM, onSignal);
}

SignalWatch::~SignalWatch()
{
    if (!m_thread.joinable()) return;
    setDisposition(SIGINT, SIG_DFL);
    setDisposition(SIGTERM, SIG_DFL);
    g_writeEnd.store(-1);
    [[maybe_unused]] const auto n = ::write(m_pipe[1], &kStop, 1);
    m_thread.join();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void SignalWatch::dieOf(int signal)
{
    setDisposition(signal, SIG_DFL);
    // Delivered to this thread before raise() returns; should it be blocked, end anyway.
    ::raise(signal);
    std::_Exit(128 + signal);
}

void SignalWatch::watch()
{
    for (;;) {
        unsigned char sig = kStop;
        const ssize_t n = ::read(m_pipe[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || sig == kStop) return;
        m_onInterrupt(sig);
    }
}
