#pragma once
// The inside of a Unit: its two ttys, the thread that answers them, the replies and hot-plug
// events that wait for their time.
#include "sim/SimPty.h"
#include "sim/UnitProtocol.h"
#include "sim/VirtualUnit.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <time.h>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vlxsim {

struct Unit::Impl {
    using Clock = std::chrono::steady_clock;

    Impl(UMockdevTestbed* testbed, std::string usbSysPath, std::string devDir, UnitIdentity identity, Knobs knobs);
    ~Impl();

    void start();
    void stop();
    void goAway();      // unplug both ttys, hide the USB device
    void comeBack();    // fresh ttys, USB device visible again

    UMockdevTestbed* testbed;
    std::string usbSysPath;
    UnitIdentity identity;

    mutable std::mutex lock;
    mutable std::condition_variable framesArrived;
    Knobs knobs;
    UnitProtocol protocol;
    std::vector<ReceivedFrame> received;
    Counters counts;
    bool away = false;

    int inotifyFd = -1;
    int wakeFd = -1;     // eventfd that interrupts the thread's poll
    SimPty serialTty;
    SimPty commandTty;

private:
    struct LinkInput {
        std::vector<uint8_t> bytes;
        Clock::time_point lastByte{};
    };

    void run();
    void readInotify();
    void takeFrames(Link link, LinkInput& in, bool flushStalled);
    void answer(Link link, std::span<const uint8_t> frame);
    void schedule(Clock::time_point at, std::function<void()> action);
    void runDue();
    timespec timeToNextAction() const;
    SimPty& tty(Link link) { return link == Link::Serial ? serialTty : commandTty; }
    void wake();

    LinkInput m_serialIn, m_commandIn;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

} // namespace vlxsim
