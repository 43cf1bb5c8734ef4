// The station's bookkeeping on its own: which pluggings it may take, and its tally.
#include "station/PluggingRule.h"
#include "station/StationSummary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kWindow = PluggingRule::kComeBackWindowMs;

// One step of a unit's life at the station: the run ended, or the station looked at the
// units plugged at that moment.
struct Step {
    enum { RunEnded, Look } kind;
    uint64_t atMs;
    bool plugged;
    // After a Look: held back (must be pulled first, or away after its run) or free.
    bool expectHeld = false;
    bool expectCameBack = false;
};

TEST(PluggingRule, EachPluggingIsTakenOnce)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"left plugged: held until pulled, then free",
         {{Step::RunEnded, 1000, true},
          {Step::Look, 5000, true, true},
          {Step::Look, 9000, true, true},
          {Step::Look, 9100, false, false},
          {Step::Look, 9500, true, false}}},
        {"pulled and plugged again straight after a failure: a new plugging",
         {{Step::RunEnded, 1000, true}, {Step::Look, 1200, false, false}, {Step::Look, 1400, true, false}}},
        {"away at the end (restarting), back by itself within the window: held",
         {{Step::RunEnded, 1000, false},
          {Step::Look, 2000, false, true},
          {Step::Look, 40'000, true, true, true},
          {Step::Look, 200'000, true, true}}},
        {"came back by itself, then pulled: free again",
         {{Step::RunEnded, 1000, false}, {Step::Look, 30'000, true, true, true}, {Step::Look, 31'000, false, false}}},
        {"away at the end and back only after the window: a new plugging",
         {{Step::RunEnded, 1000, false}, {Step::Look, 1000 + kWindow + 1, true, false}}},
    };
    const std::string unit = "00012AB3";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PluggingRule rule;
        for (const auto& step : c.steps) {
            if (step.kind == Step::RunEnded) {
                rule.runEnded(unit, step.plugged, step.atMs);
                continue;
            }
            const auto changes = rule.refresh([&](const std::string&) { return step.plugged; }, step.atMs);
            EXPECT_EQ(rule.held(unit), step.expectHeld) << "at " << step.atMs;
            EXPECT_EQ(changes.cameBack == std::vector<std::string>{unit}, step.expectCameBack) << "at " << step.atMs;
            // Held and plugged means the station waits for it to be pulled.
            EXPECT_EQ(!rule.pluggedHeld().empty(), step.expectHeld && step.plugged) << "at " << step.atMs;
        }
    }
}

TEST(PluggingRule, RunsAreCountedPerUnit)
{
    PluggingRule rule;
    EXPECT_EQ(rule.runsOf("A"), 0);
    rule.runEnded("A", true, 0);
    rule.refresh([](const std::string&) { return false; }, 10);
    rule.runEnded("A", true, 20);
    rule.runEnded("B", true, 30);
    EXPECT_EQ(rule.runsOf("A"), 2);
    EXPECT_EQ(rule.runsOf("B"), 1);
    // Only the units plugged right now hold the station up.
    rule.refresh([](const std::string& id) { return id == "B"; }, 40);
    EXPECT_EQ(rule.pluggedHeld(), std::vector<std::string>{"B"});
    EXPECT_FALSE(rule.held("A"));
}

TEST(StationSummary, AUnitCountsOnceAndItsLastRunDecides)
{
    StationSummary s;
    s.add("A", false, -12, 1000);
    s.add("A", true, 0, 3000);    // the same unit, plugged in again
    s.add("B", false, -17, 2000);
    EXPECT_EQ(s.units(), 2);
    EXPECT_EQ(s.runs(), 3);
    EXPECT_EQ(s.confirmed(), 1);
    EXPECT_EQ(s.exitStatus(), 1);
    const std::string table = s.table();
    EXPECT_NE(table.find("code -17"), std::string::npos) << table;
    EXPECT_EQ(table.find("code -12"), std::string::npos) << "A's failure was mended by its second run\n" << table;
    EXPECT_NE(table.find("mean time      2.0 s"), std::string::npos) << table;
}

TEST(StationSummary, ExitStatus)
{
    struct Case {
        const char* name;
        std::vector<bool> confirmedRuns;   // one unit each
        int refusals;
        int exit;
    };
    const Case cases[] = {
        {"nothing at all", {}, 0, 0},
        {"only refusals", {}, 3, 2},
        {"every unit confirmed, refusals between", {true, true}, 2, 0},
        {"one unit not confirmed", {true, false}, 0, 1},
    };
    for (const auto& c : cases) {
        StationSummary s;
        int n = 0;
        for (const bool confirmed : c.confirmedRuns) s.add("U" + std::to_string(n++), confirmed, confirmed ? 0 : -11, 10);
        for (int i = 0; i < c.refusals; ++i) s.addRefusal();
        EXPECT_EQ(s.exitStatus(), c.exit) << c.name;
    }
}

} // namespace
