// The station's bookkeeping on its own: which pluggings it may take, and its tally.
#include "station/PluggingRule.h"
#include "station/ExitStatus.h"
#include "station/StationSummary.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <optional>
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

// The yield is the finished units' and says how many they are, so that a first failure
// while others still run reads "0.0 % of 1 finished", not a station at 0 %.
TEST(StationSummary, TheYieldIsTheFinishedUnitsWithTheirCount)
{
    struct Case {
        int confirmed;
        int finished;
        std::optional<double> percent;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {0, 0, std::nullopt, std::nullopt},
        {0, 1, 0.0, "0.0 % of 1 finished"},
        {3, 4, 75.0, "75.0 % of 4 finished"},
        {2, 3, 200.0 / 3, "66.7 % of 3 finished"},
        {8, 8, 100.0, "100.0 % of 8 finished"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(yieldPercent(c.confirmed, c.finished), c.percent) << c.confirmed << " of " << c.finished;
        EXPECT_EQ(yieldText(c.confirmed, c.finished), c.text) << c.confirmed << " of " << c.finished;
    }
}

// The table names each failed unit by serial with what failed it: a final status as its code,
// what ended a run without one as its word.
TEST(StationSummary, TheTableListsTheFailedUnitsWithTheirFailures)
{
    StationSummary s;
    s.add("00000A01", true, 0, 1000);
    s.add("00000A02", false, -11, 1000);
    s.add("00000A03", false, std::nullopt, 1000, "aborted");
    s.add("00000A04", false, std::nullopt, 1000, "no-result");
    s.add("00000A05", false, -12, 1000);
    s.add("00000A05", true, 0, 1000);   // mended by its second run
    const std::string table = s.table();
    for (const char* line : {"\n    code -11          1\n", "\n    aborted           1\n", "\n  yield       40.0 % of 5 finished\n",
                             "\n  failed units:\n    00000A02  code -11\n    00000A03  aborted\n    00000A04  no-result\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line << "\n" << table;
    EXPECT_EQ(table.find("code aborted"), std::string::npos) << table;
    EXPECT_EQ(table.find("00000A05"), std::string::npos) << table;

    StationSummary allGood;
    allGood.add("00000A01", true, 0, 1000);
    EXPECT_EQ(allGood.table().find("failed units"), std::string::npos) << allGood.table();
}

// The one table of exit statuses: 130 before 1 before 2 before 0; refusals count only
// when no unit ran.
TEST(ExitStatus, TallyDecidesWithAbortBeforeFailureBeforeRefusal)
{
    struct Case {
        const char* name;
        RunTally tally;
        int exit;
    };
    const Case cases[] = {
        {"nothing at all", {0, 0, 0, false}, 0},
        {"every unit confirmed", {3, 0, 0, false}, 0},
        {"only refusals", {0, 0, 1, false}, 2},
        {"every unit confirmed, refusals between", {2, 0, 4, false}, 0},
        {"one unit failed", {2, 1, 0, false}, 1},
        {"one unit failed, refusals between", {2, 1, 4, false}, 1},
        {"aborted run", {1, 1, 0, true}, 130},
        {"aborted after refusals", {1, 1, 3, true}, 130},
    };
    for (const auto& c : cases) EXPECT_EQ(exitStatusOf(c.tally), c.exit) << c.name;

    // A single run is a tally of one press.
    const std::pair<RunOutcome, int> single[] = {
        {RunOutcome::Confirmed, 0},
        {RunOutcome::NotConfirmed, 1},
        {RunOutcome::Refused, 2},
        {RunOutcome::NotStarted, 2},   // the control file was refused before any press
        {RunOutcome::Cancelled, 2},
    };
    for (const auto& [outcome, exit] : single)
        EXPECT_EQ(exitStatusOf(tallyOf(outcome)), exit) << static_cast<int>(outcome);
}

// `info`'s statuses: no unit, then a unit that did not answer, then a busy one.
TEST(ExitStatus, InfoTallyPutsASilentUnitBeforeABusyOne)
{
    // units, silent, busy: the status
    const std::pair<InfoTally, int> cases[] = {
        {{0, 0, 0}, kExitNoUnit},   {{2, 0, 0}, kExitConfirmed}, {{2, 0, 1}, kExitUnitBusy},
        {{2, 1, 0}, kExitNoAnswer}, {{2, 1, 1}, kExitNoAnswer},
    };
    for (const auto& [tally, exit] : cases)
        EXPECT_EQ(exitStatusOf(tally), exit) << tally.units << " units, " << tally.unanswered << " silent, " << tally.busy
                                             << " busy";
}

TEST(StationSummary, ExitStatus)
{
    struct Case {
        const char* name;
        std::vector<bool> confirmedRuns;   // one unit each
        int refusals;
        bool abortLast;                    // one more unit, whose run the operator aborted
        int exit;
    };
    const Case cases[] = {
        {"nothing at all", {}, 0, false, 0},
        {"only refusals", {}, 3, false, 2},
        {"every unit confirmed, refusals between", {true, true}, 2, false, 0},
        {"one unit not confirmed", {true, false}, 0, false, 1},
        {"a run aborted after confirmed ones", {true, true}, 0, true, 130},
        {"a run aborted after refusals only", {}, 2, true, 130},
    };
    for (const auto& c : cases) {
        StationSummary s;
        int n = 0;
        for (const bool confirmed : c.confirmedRuns) s.add("U" + std::to_string(n++), confirmed, confirmed ? 0 : -11, 10);
        for (int i = 0; i < c.refusals; ++i) s.addRefusal();
        if (c.abortLast) {
            s.add("ABORTED", false, std::nullopt, 10, "aborted");
            s.markAborted();
        }
        EXPECT_EQ(s.exitStatus(), c.exit) << c.name;
        // The JSON object says the same as the exit status, and counts the aborted unit.
        picojson::value json;
        ASSERT_EQ(picojson::parse(json, s.json()), "") << c.name;
        auto o = json.get<picojson::object>();
        EXPECT_EQ(o["exit"].get<double>(), c.exit) << c.name;
        EXPECT_EQ(o["units"].get<double>(), static_cast<double>(c.confirmedRuns.size() + (c.abortLast ? 1 : 0)))
            << c.name;
        if (c.abortLast) {
            EXPECT_EQ(o["failures"].get<picojson::object>()["aborted"].get<double>(), 1) << c.name;
        }
    }
}

} // namespace
