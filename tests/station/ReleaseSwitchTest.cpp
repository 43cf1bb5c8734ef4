// A following station's release switch: each change of the follower's standing is acted on
// once, a stopped release holds new units until it is ready again, and a newer one frees
// them only once it is taken.
#include "station/ReleaseSwitch.h"

#include <gtest/gtest.h>

namespace {

using Look = ReleaseSwitch::Look;
using State = ReleaseFollower::Standing::State;

ReleaseFollower::Standing standing(uint64_t generation, State state, int64_t releaseId)
{
    ReleaseFollower::Standing s;
    s.generation = generation;
    s.state = state;
    s.releaseId = releaseId;
    return s;
}

TEST(ReleaseSwitch, ActsOnEachStandingOnceAndHoldsUntilReadyAgain)
{
    ReleaseSwitch releases;
    releases.take(standing(1, State::Ready, 7));
    struct Step {
        const char* what;
        ReleaseFollower::Standing seen;
        Look expected;
        bool usable;
    } steps[] = {
        {"the standing taken, looked at again", standing(1, State::Ready, 7), Look::Unchanged, true},
        {"the same release, a new standing", standing(2, State::Ready, 7), Look::Same, true},
        {"paused", standing(3, State::Stopped, 7), Look::Held, false},
        {"paused, looked at again", standing(3, State::Stopped, 7), Look::Unchanged, false},
        {"released again", standing(4, State::Ready, 7), Look::ReleasedAgain, true},
        {"withdrawn, nothing to use", standing(5, State::NoRelease, 0), Look::Held, false},
        {"a newer release", standing(6, State::Ready, 8), Look::Newer, false},
        {"the newer one again before it is taken", standing(6, State::Ready, 8), Look::Unchanged, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(releases.look(step.seen), step.expected);
        EXPECT_EQ(releases.usable(), step.usable);
        EXPECT_EQ(releases.releaseId(), 7);
    }
    releases.take(standing(6, State::Ready, 8));
    EXPECT_TRUE(releases.usable());
    EXPECT_EQ(releases.releaseId(), 8);
    // Its image cannot be handed on: held until the follower's standing changes.
    releases.hold();
    EXPECT_EQ(releases.look(standing(6, State::Ready, 8)), Look::Unchanged);
    EXPECT_FALSE(releases.usable());
    EXPECT_EQ(releases.look(standing(7, State::Ready, 8)), Look::ReleasedAgain);
    EXPECT_TRUE(releases.usable());
}

} // namespace
