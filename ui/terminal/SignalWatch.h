#pragma once
// Turns SIGINT and SIGTERM into calls on a thread of its own (the handlers only write the
// signal number to a pipe), and ignores SIGHUP and SIGPIPE: a closed terminal or a reader
// that went away must never stop a run that is writing a unit.
#include <functional>
#include <thread>

class SignalWatch {
public:
    explicit SignalWatch(std::function<void(int signal)> onInterrupt);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // Ends the process the way `signal` does by default (the handler is taken away first).
    [[noreturn]] static void dieOf(int signal);

private:
    void watch();

    std::function<void(int)> m_onInterrupt;
    int m_pipe[2] = {-1, -1};
    std::thread m_thread;
};
