/*
 * Provides time, sleeping and poll timeouts through one replaceable process-wide clock. clock()
 * returns the real clock until setClock installs another. ScaledClock runs all its tick time
 * faster or slower, SleepPacedClock shortens only the waits and then credits them in full, and
 * ManualClock moves only when sleepMs or advance adds to it. The scaled and sleep-paced clocks
 * still take wall time from the real clock.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace vlx {
namespace {

uint64_t steadyUs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

RealClock g_realClock;
std::atomic<Clock*> g_clock{&g_realClock};

} // namespace

int Clock::pollFds(pollfd* fds, size_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

uint64_t Clock::monotonicUs() { return steadyUs(); }

uint64_t RealClock::tickMs() { return steadyUs() / 1000; }

int64_t RealClock::wallSeconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

int64_t RealClock::wallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void RealClock::sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A scale that is zero, negative or not a number becomes 1, because sleepMs divides by it.
ScaledClock::ScaledClock(double scale) : m_scale(scale > 0 ? scale : 1.0), m_realStartUs(steadyUs()) {}

double ScaledClock::virtualMs() { return static_cast<double>(steadyUs() - m_realStartUs) / 1000.0 * m_scale; }

uint64_t ScaledClock::tickMs() { return 1'000'000 + static_cast<uint64_t>(virtualMs()); }

int64_t ScaledClock::wallSeconds() { return g_realClock.wallSeconds(); }

int64_t ScaledClock::wallMs() { return g_realClock.wallMs(); }

void ScaledClock::sleepMs(uint32_t ms)
{
    // At scale 10 a sleep of 200 ms really takes 20 ms, which virtualMs multiplies back to 200.
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_scale)));
}

SleepPacedClock::SleepPacedClock(double scale) : m_scale(scale > 0 ? scale : 1.0), m_realUs(steadyUs()) {}

// Virtual time at the last finished wait plus the real time since then. m_lock must be held, as
// waited() changes both members together.
double SleepPacedClock::virtualMsAt(uint64_t realUs) const
{
    return m_virtualMs + static_cast<double>(realUs - m_realUs) / 1000.0;
}

uint64_t SleepPacedClock::tickMs()
{
    std::lock_guard l(m_lock);
    return 1'000'000 + static_cast<uint64_t>(virtualMsAt(steadyUs()));
}

int64_t SleepPacedClock::wallSeconds() { return g_realClock.wallSeconds(); }

int64_t SleepPacedClock::wallMs() { return g_realClock.wallMs(); }

double SleepPacedClock::nowMs()
{
    std::lock_guard l(m_lock);
    return virtualMsAt(steadyUs());
}

void SleepPacedClock::waited(double startMs, uint32_t ms)
{
    // The wait is over once `ms` have passed since it began; a longer real wait (the thread
    // woke late) counts at the real rate only.
    std::lock_guard l(m_lock);
    const uint64_t nowUs = steadyUs();
    // At scale 10, a 100 ms sleep begun at 500 ends near 510 by real time and is raised to 600.
    // Taking the maximum keeps time from going back, and two threads that both slept from 500
    // arrive at 600, not 700.
    m_virtualMs = std::max(virtualMsAt(nowUs), startMs + ms);
    // Real time up to here is now part of m_virtualMs; without the new base it would be counted
    // twice.
    m_realUs = nowUs;
}

void SleepPacedClock::sleepMs(uint32_t ms)
{
    const double startMs = nowMs();
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / m_scale)));
    waited(startMs, ms);
}

int SleepPacedClock::pollFds(pollfd* fds, size_t count, int timeoutMs)
{
    // A zero or negative timeout has no length to scale or to credit.
    if (timeoutMs <= 0) return ::poll(fds, count, timeoutMs);
    const double startMs = nowMs();
    // Rounded up to at least 1 ms, so that a short timeout such as 5 ms at scale 10 does not
    // become a poll that returns at once.
    const int realMs = std::max(1, static_cast<int>(std::ceil(timeoutMs / m_scale)));
    const int n = ::poll(fds, count, realMs);
    // Only a full timeout is credited; when a descriptor is ready early, time has moved at the
    // real rate.
    if (n == 0) waited(startMs, static_cast<uint32_t>(timeoutMs));
    return n;
}

ManualClock::ManualClock(uint64_t startMs, int64_t wallStartSeconds)
    : m_startMs(startMs), m_wallStart(wallStartSeconds)
{
}

ManualClock::~ManualClock() = default;

uint64_t ManualClock::tickMs() { return m_startMs + m_elapsed; }

int64_t ManualClock::wallSeconds() { return m_wallStart + static_cast<int64_t>(m_elapsed / 1000); }

void ManualClock::sleepMs(uint32_t ms)
{
    m_elapsed += ms;
    m_slept += ms;
}

int ManualClock::pollFds(pollfd* fds, size_t count, int timeoutMs)
{
    std::vector<pollfd> all(fds, fds + count);
    // The extra descriptor lets advance() wake a blocked poll. The timeout itself runs in real
    // time and does not move this clock.
    all.push_back({m_advanced.fd(), POLLIN, 0});
    const int n = ::poll(all.data(), all.size(), timeoutMs);
    if (n <= 0) return n;
    std::copy(all.begin(), all.end() - 1, fds);
    if (!(all.back().revents & POLLIN)) return n;
    m_advanced.drain();
    // The wake is not counted as a ready descriptor, so an advance alone returns 0, just as a
    // timeout does.
    return n - 1;
}

void ManualClock::advance(uint64_t ms)
{
    // Time moves before the wake, so that the woken poller finds the new time.
    m_elapsed += ms;
    m_advanced.wake();
}

uint64_t ManualClock::sleptMs() const { return m_slept; }

Clock& clock() { return *g_clock.load(std::memory_order_acquire); }

// Null brings back the real clock. The clock is not owned here and must outlive its use by any
// thread.
void setClock(Clock* c) { g_clock.store(c ? c : &g_realClock, std::memory_order_release); }

} // namespace vlx
