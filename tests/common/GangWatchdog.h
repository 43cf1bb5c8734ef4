#pragma once
#include "station/GangSupervisor.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace testsupport {

// Stops a supervisor that is still running after a generous bound, so that a station that
// never reaches what the test waits for fails the test instead of hanging it.
class GangWatchdog {
public:
    explicit GangWatchdog(GangSupervisor& supervisor)
        : m_thread([this, &supervisor] {
              std::unique_lock lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; })) {
                  m_fired = true;
                  supervisor.interrupt(SIGKILL);
              }
          })
    {
    }
    ~GangWatchdog() { finish(); }
    // True when the bound passed before the supervisor ended.
    bool finish()
    {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_fired = false;
    std::thread m_thread;
};

} // namespace testsupport
