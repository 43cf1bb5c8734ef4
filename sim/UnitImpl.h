#pragma once
// The inside of a Unit: the unit's ends of its two links, the thread that answers them, the
// replies and hot-plug events that wait for their time. Where the ends live (PTYs on the
// umockdev test bed, gadget ttys on a real kernel) is up to the LinkEnd and UsbPresence
// objects it is given.
#include "platform/WakeEvent.h"
#include "sim/LinkEnd.h"
#include "sim/Replayer.h"
#include "sim/UnitProtocol.h"
#include "sim/VirtualUnit.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>

namespace vlxsim {

struct Unit::Impl {
    using Clock = std::chrono::steady_clock;

    Impl(UnitIdentity identity, Knobs knobs, std::unique_ptr<UsbPresence> presence, std::unique_ptr<LinkEnd> serialEnd,
         std::unique_ptr<LinkEnd> commandEnd);
    ~Impl();

    void start();
    void stop();
    void goAway();      // close both ends, hide the USB device
    void comeBack();    // USB device visible again, fresh ends

    UnitIdentity identity;

    mutable std::mutex lock;
    mutable std::condition_variable framesArrived;
    Knobs knobs;
    UnitProtocol protocol;
    std::vector<ReceivedFrame> received;
    Counters counts;
    bool away = false;
    std::unique_ptr<Replayer> replayer;   // set: the unit answers from a recording
    double replaySpeed = 1;

    vlx::WakeEvent wakeEvent;   // interrupts the thread's poll
    // Declared before the ends so that it outlives them.
    std::unique_ptr<UsbPresence> presence;
    std::unique_ptr<LinkEnd> serialEnd;
    std::unique_ptr<LinkEnd> commandEnd;

private:
    struct LinkInput {
        std::vector<uint8_t> bytes;
        Clock::time_point lastByte{};
    };

    void run();
    void takeFrames(Link link, LinkInput& in, bool flushStalled);
    void answer(Link link, std::span<const uint8_t> frame);
    void answerFromRecording(Link link, std::span<const uint8_t> frame);
    void schedule(Clock::time_point at, std::function<void()> action);
    void runDue();
    timespec timeToNextAction() const;
    LinkEnd& end(Link link) { return link == Link::Serial ? *serialEnd : *commandEnd; }
    void wake();

    LinkInput m_serialIn, m_commandIn;
    std::multimap<Clock::time_point, std::function<void()>> m_actions;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

} // namespace vlxsim
