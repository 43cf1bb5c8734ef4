// The second interrupt aborts only within five seconds of the warning, and only during a run.
#include "platform/Clock.h"
#include "ui/terminal/InterruptPolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(InterruptPolicy, WarnsThenAbortsWithinTheWindowOnlyDuringARun)
{
    struct Step {
        uint64_t afterMs;   // clock advance before the interrupt
        bool inRun;
        InterruptAction expected;
    };
    const Step steps[] = {
        {0, false, InterruptAction::ExitNow},
        {0, true, InterruptAction::Warn},
        {5001, true, InterruptAction::Warn},    // too late: a fresh warning
        {5000, true, InterruptAction::Abort},   // just in time
        {0, true, InterruptAction::Abort},
        {0, false, InterruptAction::ExitNow},   // the run is over: no warning is pending
        {1, true, InterruptAction::Warn},
    };
    vlx::ManualClock clock;
    vlx::ScopedClock use(clock);
    InterruptPolicy policy;
    int i = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(i++);
        clock.advance(s.afterMs);
        EXPECT_EQ(policy.onInterrupt(s.inRun), s.expected);
    }
}

} // namespace
