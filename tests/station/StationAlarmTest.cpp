// Which runs raise an alarm and with which code, played into a slot board as a supervisor
// tells it; and how station.conf's alarm-command is read.
#include "station/AlarmCommand.h"
#include "station/SlotBoard.h"
#include "tests/common/SlotBoardFeed.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::Feed;
using testsupport::unitAt;

// Joins the alarms in the order they were raised, so one string comparison checks their number,
// order, slots and codes together. Two alarms on slot 1 read "1:not-confirmed 1:suspect-slot"; no
// alarms give an empty string.
std::string codes(const std::vector<StationAlarm>& alarms)
{
    std::string all;
    // The parentheses matter: without them the sum would belong to the conditional's second
    // branch, the first alarm would add nothing, and the text would stay empty for any list.
    for (const auto& a : alarms) all += (all.empty() ? "" : " ") + std::to_string(a.slot) + ":" + a.code();
    return all;
}

} // namespace

TEST(StationAlarms, FailuresRaiseThemAndPassesRefusalsAndTheOperatorsEndDoNot)
{
    struct Case {
        const char* name;
        std::function<void(Feed&)> play;
        const char* codes;
    };
    const Case cases[] = {
        {"confirmed", [](Feed& p) { p.phase(GangPhase::Transfer, 4, 4), p.finish(true, 0, "confirmed"); }, ""},
        {"refused", [](Feed& p) { p.finish(false, std::nullopt, "refused", {}, true); }, ""},
        {"aborted by the operator", [](Feed& p) { p.phase(GangPhase::Transfer, 2, 4), p.finish(false, std::nullopt, "aborted"); }, ""},
        {"not confirmed", [](Feed& p) { p.run.phase = GangPhase::Check, p.finish(false, -12, "not-confirmed"); }, "1:not-confirmed"},
        {"no result", [](Feed& p) { p.run.phase = GangPhase::Restart, p.finish(false, std::nullopt, "no-result"); }, "1:no-result"},
        // The worker ends before the scan that finds the unit gone: the alarm waits for it.
        {"pulled out, the worker first",
         [](Feed& p) {
             p.phase(GangPhase::Transfer, 2, 8);
             p.finish(false, -7, "not-confirmed");
             p.attached(false);
         },
         "1:removed"},
        {"pulled out, the scan first",
         [](Feed& p) {
             // The same events as above with the last two swapped: the order of scan and worker
             // must not change the code, nor raise a second alarm.
             p.phase(GangPhase::Transfer, 2, 8);
             p.attached(false);
             p.finish(false, -7, "not-confirmed");
         },
         "1:removed"},
        {"failed in its transfer, still plugged",
         [](Feed& p) {
             // Differs from the first pulled-out case only in what the scan finds: the unit is
             // still there, so the failure keeps its own code.
             p.phase(GangPhase::Transfer, 2, 8);
             p.finish(false, -7, "not-confirmed");
             p.attached(true);
         },
         "1:not-confirmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new board for each case, so failures in a row from one case cannot add a suspect-slot
        // alarm to a later one.
        SlotBoard board(PortSlots{}, 1);
        std::vector<StationAlarm> alarms;
        // Set before the case is played, because an alarm raised with no handler in place would
        // not reach the list.
        board.onAlarm = [&](const StationAlarm& a) { alarms.push_back(a); };
        Feed play{board, {}};
        play.run.slot = board.slotOf(unitAt("00012AB3", "p1"));
        play.run.identity = play.run.serial = "00012AB3";
        c.play(play);
        EXPECT_EQ(codes(alarms), c.codes);
        // Checks nothing when no alarm was raised; the comparison above covers those cases.
        for (const auto& a : alarms) EXPECT_EQ(a.run.serial, "00012AB3");
    }
}

// The third failure in a row raises its own alarm and then the slot's; the tile has changed
// before either is raised, so a display that reads the board sees the failure.
TEST(StationAlarms, TheThirdFailureInARowAlsoRaisesTheSuspectSlot)
{
    SlotBoard board(PortSlots{}, 1);
    std::vector<StationAlarm> alarms;
    board.onAlarm = [&](const StationAlarm& a) {
        EXPECT_EQ(board.tile(a.slot).state, TileState::Fail);
        alarms.push_back(a);
    };
    // The serials run 00012001, 00012002, 00012003: different units in the same slot, so the count
    // has to follow the slot and not the unit.
    for (int run = 1; run <= kSuspectSlotFailures; ++run) {
        Feed play{board, {}};
        play.run.slot = 1;
        play.run.identity = play.run.serial = "0001200" + std::to_string(run);
        play.run.phase = GangPhase::Check;
        play.finish(false, -12, "not-confirmed");
    }
    // Three failures are spelled out here, so this text must change along with
    // kSuspectSlotFailures.
    EXPECT_EQ(codes(alarms), "1:not-confirmed 1:not-confirmed 1:not-confirmed 1:suspect-slot");
    EXPECT_EQ(alarms.back().kind, AlarmKind::SuspectSlot);
    EXPECT_EQ(alarms.back().failedInARow, kSuspectSlotFailures);
}

namespace {

// The 0644 stays the same for every config; only otherWriter tells a file that others could have
// written, and left empty it names nobody.
StationConfig configOf(const std::string& text, std::string otherWriter = {})
{
    StationConfig config;
    config.files.push_back({"/etc/vlx730/station.conf", 0644, configLines(text, "/etc/vlx730/station.conf", nullptr),
                            std::move(otherWriter)});
    return config;
}

} // namespace

TEST(StationAlarms, TheAlarmCommandIsSplitAtSpacesAndOnlyAnAbsolutePathOrABareNameIsTaken)
{
    struct Case {
        const char* line;
        const char* program;   // nullptr: no command
        std::vector<std::string> args;
        // Part of the one warning expected; empty means there must be none. A missing
        // alarm-command is silent, while one with no value warns.
        const char* warning;
    };
    const Case cases[] = {
        {"alarm-command = /usr/local/bin/tower  --red\tslow", "/usr/local/bin/tower", {"--red", "slow"}, ""},
        // No shell, no quoting: every word is an argument as it stands.
        {"alarm-command = /bin/tower 'a b' ;$(id)", "/bin/tower", {"'a", "b'", ";$(id)"}, ""},
        {"alarm-command = tower-light", "tower-light", {}, ""},
        {"alarm-command = bin/tower", nullptr, {}, "neither an absolute path nor a bare name"},
        {"alarm-command =", nullptr, {}, "is empty"},
        {"group = line3", nullptr, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> warnings;
        const auto command = alarmCommandOf(configOf(c.line), warnings);
        // Past this check a command exists exactly when c.program is set, so the comparison below
        // never meets a null pointer.
        ASSERT_EQ(command.has_value(), c.program != nullptr);
        if (command) {
            EXPECT_EQ(command->program, c.program);
            EXPECT_EQ(command->args, c.args);
        }
        if (*c.warning) {
            // Stops the test here if the count is wrong, since the next line reads warnings[0].
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        } else {
            EXPECT_TRUE(warnings.empty());
        }
    }
}

// Whoever could have written station.conf would choose what the station runs.
TEST(StationAlarms, AStationConfOthersCouldWriteRunsNoAlarmCommand)
{
    std::vector<std::string> warnings;
    // The table above accepts /bin/tower from a file with no other writer, so the refusal here can
    // only come from the writer text, which the warning must repeat in parentheses.
    EXPECT_FALSE(alarmCommandOf(configOf("alarm-command = /bin/tower", "mode 0666"), warnings));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("is not run: another user could have written the file (mode 0666)"), std::string::npos)
        << warnings[0];
}
