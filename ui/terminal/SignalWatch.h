#pragma once
// Takes the signals that could end or stop a run on one thread of its own.
//
// SIGINT, SIGTERM, SIGUSR1 (a gang station's abort), SIGTSTP, SIGTTIN and SIGTTOU are blocked in the thread that makes the
// watch, and so in every thread started after it (the update worker among them): no reply
// wait is ever cut short by EINTR, and a read or write on the terminal from the background
// neither stops the process (the kernel lets a write through and fails a read with EIO
// while the signal is blocked). The watch reads them from a signalfd and calls back on its
// own thread. SIGHUP and SIGPIPE are ignored: a closed terminal or a reader that went away
// must never stop a run that is writing a unit.
//
// Make the watch before any other thread exists.
#include "platform/UniqueFd.h"
#include "platform/WakeEvent.h"

#include <functional>
#include <thread>

class SignalWatch {
public:
    explicit SignalWatch(std::function<void(int signal)> onSignal);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // True for the job-control stops SIGTSTP, SIGTTIN and SIGTTOU.
    static bool isStop(int signal);
    // Ends the process the way `signal` does by default. Call on the watch's thread.
    [[noreturn]] static void dieOf(int signal);
    // Stops the process the way a job-control stop does by default, and returns once it is
    // continued. Call on the watch's thread.
    static void stopOf(int signal);

private:
    void watch();

    std::function<void(int)> m_onSignal;
    vlx::UniqueFd m_signalFd;
    vlx::WakeEvent m_stop;
    std::thread m_thread;
};
