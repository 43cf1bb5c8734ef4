#include "platform/Clock.h"

#include <gtest/gtest.h>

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
