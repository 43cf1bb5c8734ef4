#pragma once
// The one way the program reads time and sleeps. Production code uses the real clock;
// tests install a clock whose time runs faster (or only when slept), so that waits of
// tens of seconds take milliseconds.
#include "platform/WakeEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <poll.h>
#include <mutex>

namespace vlx {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds (the tick count).
    virtual uint64_t tickMs() = 0;
    // Wall clock: whole seconds since 1970-01-01 00:00:00 UTC.
    virtual int64_t wallSeconds() = 0;
    // Wall clock in milliseconds since 1970 (UTC), for time stamps of records.
    virtual int64_t wallMs() { return wallSeconds() * 1000; }
    // Real monotonic microseconds, unscaled like the wall clock, for stamps of when things
    // happened on a link (a session's recording); a manual clock gives its own tick count.
    virtual uint64_t monotonicUs();
    virtual void sleepMs(uint32_t ms) = 0;
    // Waits, as poll() does, until one of `fds` is ready or `timeoutMs` has passed (-1: no
    // timeout). The timeout bounds a wait for something to happen, so it is real time on the
    // real and the scaled clock alike.
    virtual int pollFds(pollfd* fds, size_t count, int timeoutMs);
};

class RealClock final : public Clock {
public:
    uint64_t tickMs() override;
    int64_t wallSeconds() override;
    int64_t wallMs() override;
    void sleepMs(uint32_t ms) override;
};

// Waits run `scale` times faster than real time: sleepMs(1000) with scale 100 sleeps 10 ms
// and advances the tick count by about 1000 ms. The wall clock stays the real one, so that
// records, log lines and events carry the time they really happened.
class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double scale);
    uint64_t tickMs() override;
    int64_t wallSeconds() override;
    int64_t wallMs() override;
    void sleepMs(uint32_t ms) override;

private:
    double virtualMs();
    double m_scale;
    uint64_t m_realStartUs;
};

// Sleeps take 1/`scale` of their real time, as with ScaledClock, but the tick count moves by
// what was slept and otherwise with real time, not by `scale` times real time. Time the
// process does not run (a loaded machine) therefore counts once, as on the real clock: a
// stall of half a second cannot use up a wait of a minute. Sleeps on several threads at once
// overlap, as they do in real time. A wait for descriptors that times out counts as a sleep
// of its timeout; one that ends early counts the real time it took.
class SleepPacedClock final : public Clock {
public:
    explicit SleepPacedClock(double scale);
    uint64_t tickMs() override;
    int64_t wallSeconds() override;
    int64_t wallMs() override;
    void sleepMs(uint32_t ms) override;
    int pollFds(pollfd* fds, size_t count, int timeoutMs) override;

private:
    double virtualMsAt(uint64_t realUs) const;
    double nowMs();
    // The tick count after a wait that began at `startMs` and was meant to last `ms`.
    void waited(double startMs, uint32_t ms);
    std::mutex m_lock;
    double m_scale;
    double m_virtualMs{0};   // the tick count (less its start) at m_realUs
    uint64_t m_realUs;
};

// Time moves only when someone sleeps (or advance() is called); sleeping takes no real time.
// A wait for descriptors waits for them for real, and ends early, returning 0, when the clock
// is advanced (from any thread), so that whoever waits looks at the new time at once.
class ManualClock final : public Clock {
public:
    explicit ManualClock(uint64_t startMs = 1'000'000, int64_t wallStartSeconds = 1'700'000'000);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;
    uint64_t tickMs() override;
    int64_t wallSeconds() override;
    void sleepMs(uint32_t ms) override;
    int pollFds(pollfd* fds, size_t count, int timeoutMs) override;
    uint64_t monotonicUs() override { return tickMs() * 1000; }
    void advance(uint64_t ms);
    // Total of all sleeps requested so far.
    uint64_t sleptMs() const;

private:
    uint64_t m_startMs;
    int64_t m_wallStart;
    std::atomic<uint64_t> m_elapsed{0};
    std::atomic<uint64_t> m_slept{0};
    WakeEvent m_advanced;   // readable after advance()
};

// The clock in use. Defaults to a RealClock.
Clock& clock();
// Installs a clock (nullptr restores the real one). The caller keeps ownership.
void setClock(Clock* c);

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& c) { setClock(&c); }
    ~ScopedClock() { setClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace vlx
