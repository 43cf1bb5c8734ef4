#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>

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
