#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <unistd.h>

TEST(Clock, ManualClockMovesOnlyWhenSlept)
{
    vlx::ManualClock c(5000, 100);
    vlx::ScopedClock scoped(c);
    EXPECT_EQ(vlx::clock().tickMs(), 5000u);
    vlx::clock().sleepMs(50'000);
    EXPECT_EQ(vlx::clock().tickMs(), 55'000u);
    EXPECT_EQ(vlx::clock().wallSeconds(), 150);
    EXPECT_EQ(c.sleptMs(), 50'000u);
}

TEST(Clock, ScaledClockRunsFaster)
{
    vlx::ScaledClock c(1000.0);
    const auto t0 = c.tickMs();
    c.sleepMs(2000); // about 2 ms of real time
    EXPECT_GE(c.tickMs() - t0, 2000u);
    EXPECT_LT(c.tickMs() - t0, 60'000u);
}

// Only waits are shortened: records and log lines carry the real time, however long the
// scaled clock has run.
TEST(Clock, ScaledClockKeepsTheRealWallClock)
{
    vlx::ScaledClock c(100.0);
    const auto t0 = c.tickMs();
    c.sleepMs(60'000);   // a scaled minute, about 0.6 s of real time
    EXPECT_GE(c.tickMs() - t0, 60'000u);
    const int64_t real = vlx::RealClock().wallMs();
    EXPECT_LT(std::abs(c.wallMs() - real), 2'000) << "wall clock moved with the scale";
    EXPECT_LT(std::abs(c.wallSeconds() - real / 1000), 2);
}

// A wait for descriptors on the manual clock: a ready descriptor ends it as poll() would, and
// advancing the clock from another thread ends a wait that has no timeout at all.
TEST(Clock, ManualClockWaitEndsOnADescriptorOrWhenTheClockIsAdvanced)
{
    vlx::ManualClock c;
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    pollfd fd{p[0], POLLIN, 0};
    EXPECT_EQ(c.pollFds(&fd, 1, 0), 0);
    ASSERT_EQ(1, ::write(p[1], "x", 1));
    EXPECT_EQ(c.pollFds(&fd, 1, -1), 1);
    EXPECT_TRUE(fd.revents & POLLIN);
    char byte;
    ASSERT_EQ(1, ::read(p[0], &byte, 1));

    const uint64_t before = c.tickMs();
    std::thread advancer([&] { c.advance(2'000); });
    fd.revents = 0;
    EXPECT_EQ(c.pollFds(&fd, 1, -1), 0);
    advancer.join();
    EXPECT_EQ(fd.revents, 0);
    EXPECT_EQ(c.tickMs() - before, 2'000u);
    ::close(p[0]);
    ::close(p[1]);
}

// Sleeps are shortened, but time spent outside them counts once: a stall of the process
// cannot use up a long wait. Sleeps on two threads at once overlap instead of adding up.
TEST(Clock, SleepPacedClockCountsStallsOnceAndOverlapsSleeps)
{
    vlx::SleepPacedClock c(1000.0);
    const auto realMs = [start = std::chrono::steady_clock::now()] {
        return static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()) +
               1;
    };
    const auto t0 = c.tickMs();
    c.sleepMs(2000);
    EXPECT_GE(c.tickMs() - t0, 2000u);

    // Each real interval is read around the clock's, so it is the longer one.
    const auto r1 = realMs();
    const auto t1 = c.tickMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));   // the process stalls
    const auto stalled = c.tickMs() - t1;
    EXPECT_LE(stalled, realMs() - r1 + 2);

    const auto r2 = realMs();
    const auto t2 = c.tickMs();
    std::thread other([&] { c.sleepMs(5000); });
    c.sleepMs(5000);
    other.join();
    const auto slept = c.tickMs() - t2;
    EXPECT_GE(slept, 5000u);
    EXPECT_LE(slept, 5000u + realMs() - r2 + 2);
}

// A wait for descriptors is shortened as a sleep is: one that times out counts its whole
// timeout, one that a ready descriptor ends counts only the real time it took.
TEST(Clock, SleepPacedClockWaitForDescriptorsCountsAsASleepOnlyWhenItTimesOut)
{
    vlx::SleepPacedClock c(1000.0);
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    pollfd fd{p[0], POLLIN, 0};
    const auto t0 = c.tickMs();
    EXPECT_EQ(c.pollFds(&fd, 1, 30'000), 0);
    EXPECT_GE(c.tickMs() - t0, 30'000u);

    ASSERT_EQ(1, ::write(p[1], "x", 1));
    const auto t1 = c.tickMs();
    EXPECT_EQ(c.pollFds(&fd, 1, 30'000), 1);
    EXPECT_LT(c.tickMs() - t1, 30'000u);
    ::close(p[0]);
    ::close(p[1]);
}
