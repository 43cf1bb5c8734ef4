// The slot model that the terminal's slot lines and the station window both read: runs'
// events in, tiles out. Each sequence of the table is played into a board whose display is
// the terminal's gang view, and both the tile and the terminal's line for the slot are
// checked. Slots go by the port a unit sits in.
#include "platform/Clock.h"
#include "station/SlotBoard.h"
#include "tests/common/SlotBoardFeed.h"
#include "tests/terminal/MemoryTerminalTest.h"
#include "ui/terminal/GangView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::Feed;
using testsupport::unitAt;

// One row of the table: the events to play, then what the tile and the terminal's line must show
// after the last of them.
struct Case {
    const char* name;
    std::function<void(Feed&)> play;
    TileState state;
    bool takeOut;
    const char* terminal;   // what the slot's terminal line holds
    // Has a default, so only the rows of a unit pulled during its transfer name it.
    bool removed = false;   // the run's failure is the unit's leaving during the transfer
};

class SlotBoardTest : public MemoryTerminalTest {
protected:
    // The feed of unit 00012AB3 in the port "p1" of `board`.
    static Feed unitInP1(SlotBoard& board)
    {
        // The slot number comes from the board, which assigns one to the port when asked; the run
        // must carry it for its events to reach that tile.
        Feed feed{board, {}};
        feed.run.slot = board.slotOf(unitAt("00012AB3", "p1"));
        feed.run.identity = feed.run.serial = "00012AB3";
        return feed;
    }
};

// Plays each row into a board and view of its own, so no state carries over between rows. Only the
// terminal's memory is shared, and it is rewound at the end of each row.
TEST_F(SlotBoardTest, EventSequencesLeadToTheTileAndTheTerminalLine)
{
    const Case cases[] = {
        {"started, nothing heard yet", [](Feed& f) { f.phase(GangPhase::Starting); }, TileState::Running, false, "starting"},
        {"half the blocks written", [](Feed& f) { f.phase(GangPhase::Transfer, 5, 10); }, TileState::Running, false, " 50%"},
        {"the pause after the last block", [](Feed& f) { f.phase(GangPhase::Transfer, 10, 10); f.phase(GangPhase::Pause, 10, 10); },
         TileState::Running, false, "pause"},
        {"restarting", [](Feed& f) { f.phase(GangPhase::Transfer, 10, 10); f.phase(GangPhase::Restart, 10, 10); },
         TileState::Restarting, false, "restart"},
        {"read-back repeated", [](Feed& f) { f.phase(GangPhase::Restart); f.phase(GangPhase::ReadBack); }, TileState::Restarting,
         false, "read-back"},
        {"settings check", [](Feed& f) { f.phase(GangPhase::ReadBack); f.phase(GangPhase::Check); }, TileState::Checking, false,
         "check"},
        {"confirmed, unit still in", [](Feed& f) { f.phase(GangPhase::Check); f.finish(true, 0, "confirmed"); f.attached(true); },
         TileState::Pass, true, "OK"},
        {"confirmed, unit taken out: the result stays", [](Feed& f) { f.finish(true, 0, "confirmed"); f.attached(false); },
         TileState::Pass, false, "OK"},
        {"failed block stays red while plugged",
         [](Feed& f) { f.phase(GangPhase::Transfer, 3, 10); f.finish(false, -12, "not-confirmed", "box text"); f.attached(true); },
         TileState::Fail, true, "FAIL -12"},
        {"failed, then taken out: the failure stays",
         [](Feed& f) {
             // The unit is seen still plugged in after the failure and leaves later. The tile
             // stays red, takeOut is false again, and removed stays false, unlike in the two rows
             // of a pulled unit below.
             f.phase(GangPhase::Transfer, 3, 10);
             f.finish(false, -12, "not-confirmed");
             f.attached(true);
             f.attached(false);
         },
         TileState::Fail, false, "FAIL -12"},
        {"pulled during the transfer, seen gone before its worker ended",
         [](Feed& f) {
             // This row and the next hold the same events with the last two swapped. The scan of
             // the ports and the end of the worker can come in either order, and both must lead to
             // the same tile.
             f.phase(GangPhase::Transfer, 4, 10);
             f.attached(false);
             f.finish(false, -5, "not-confirmed");
         },
         TileState::Fail, false, "FAIL -5", true},
        {"pulled during the transfer, its worker ended before the scan",
         [](Feed& f) {
             f.phase(GangPhase::Transfer, 4, 10);
             f.finish(false, -5, "not-confirmed");
             f.attached(false);
         },
         TileState::Fail, false, "FAIL -5", true},
        {"gone while it restarts, then confirmed",
         [](Feed& f) {
             // A unit that leaves while it restarts is no failure: the run goes on to its check
             // and passes, with removed false. It is back before the result, so the tile asks for
             // it to be taken out.
             f.phase(GangPhase::Transfer, 10, 10);
             f.phase(GangPhase::Restart, 10, 10);
             f.attached(false);
             f.phase(GangPhase::Check, 10, 10);
             f.attached(true);
             f.finish(true, 0, "confirmed");
         },
         TileState::Pass, true, "OK"},
        {"another unit plugged in after a failure",
         [](Feed& f) {
             f.phase(GangPhase::Transfer, 4, 10);
             f.finish(false, -5, "not-confirmed");
             f.attached(false);
             // Another serial number in the same port. An empty port keeps the old result, as the
             // rows above show, but a new unit clears it.
             f.board.unitsAttached({unitAt("00012AB4", "p1")});
         },
         TileState::Empty, false, "  1 -"},
        {"worker died without a result", [](Feed& f) { f.phase(GangPhase::Restart); f.finish(false, std::nullopt, "no-result"); },
         TileState::Fail, true, "FAIL no-result"},
        {"refused as busy", [](Feed& f) { f.finish(false, 1000, "refused", "unit refused", true); }, TileState::Refused, false,
         "REFUSED unit-busy"},
        {"stopped before its run began", [](Feed& f) { f.finish(false, std::nullopt, "interrupted", {}, false, true); },
         TileState::Empty, false, "  1 -"},
        {"failed, replugged: a new run in the same tile",
         [](Feed& f) {
             // Replaces the whole run, so that nothing of the failed one, such as its code, is
             // left in it. The slot is set by hand: p1 is the first port of the board and has slot
             // 1.
             f.finish(false, -12, "not-confirmed");
             f.attached(false);
             f.run = GangSlot{};
             f.run.slot = 1;
             f.run.identity = f.run.serial = "00012AB3";
             f.run.attempt = 2;
             f.phase(GangPhase::Transfer, 1, 10);
         },
         TileState::Running, false, " 10%"},
    };
    for (const auto& c : cases) {
        // Adds the row's name to each failure message in the loop.
        SCOPED_TRACE(c.name);
        SlotBoard board(PortSlots{}, 1);
        GangView view(m_out, m_out, 1, {true, false, 100}, &board);
        // The view takes the board and the board takes the view, so they are joined in two steps.
        // This has to come before the first event, or the view would miss it.
        board.setNext(&view);
        Feed feed{board, {}};
        feed.run.slot = board.slotOf(unitAt("00012AB3", "p1"));
        feed.run.identity = feed.run.serial = "00012AB3";
        c.play(feed);
        const Tile tile = board.tile(1);
        // Compared by name, so that a mismatch prints words; the std::string makes it a comparison
        // of text.
        EXPECT_EQ(tileStateName(tile.state), std::string(tileStateName(c.state)));
        EXPECT_EQ(tile.takeOut, c.takeOut);
        EXPECT_EQ(tile.removed, c.removed);
        // The blocks of the worker's last block event, which the tile's words name.
        if (c.removed) {
            // Both such rows stop after block 4 of 10, and the failure that follows must not reset
            // that count.
            EXPECT_EQ(tile.run.blocksDone, 4);
        }
        view.close();
        const std::string shown = written();
        // Each redraw of the line starts with a carriage return and the erase-line sequence, 5
        // characters in all. The text after the last one is the line as it finally stands.
        const auto lastLine = shown.substr(shown.rfind("\r\x1b[2K") + 5);
        EXPECT_NE(lastLine.find(c.terminal), std::string::npos) << lastLine;
        // Flushed first, so that no output of this row is left to land in the next one's; then the
        // stream goes back to its start.
        std::fflush(m_file);
        m_size = 0;
        std::fseek(m_file, 0, SEEK_SET);
    }
}

// Feeds four blocks of four one by one: the second gives the 50% looked for in the log. The unit's
// box text has to be the last line, after the result.
TEST_F(SlotBoardTest, AFailedTilesLogHoldsItsPhasesAndBoxText)
{
    SlotBoard board(PortSlots{}, 2);
    Feed feed{board, {}};
    feed.run.slot = board.slotOf(unitAt("00012AB3", "p1"));
    feed.run.identity = feed.run.serial = "00012AB3";
    feed.phase(GangPhase::Waiting);
    for (int block = 1; block <= 4; ++block) feed.phase(GangPhase::Transfer, block, 4);
    feed.finish(false, -12, "not-confirmed", "アップデート失敗(code=-12)");
    const auto log = board.tile(1).log;
    std::string all;
    for (const auto& line : log) all += line + "\n";
    EXPECT_NE(all.find("unit 00012AB3"), std::string::npos) << all;
    EXPECT_NE(all.find("transfer 50%"), std::string::npos) << all;
    EXPECT_NE(all.find("fail -12"), std::string::npos) << all;
    EXPECT_EQ(log.back(), "アップデート失敗(code=-12)");
}

// A failure that says why: the log's result line has its reason and detail, then the
// operator's text, then the unit's box text; the terminal's lines give the code and the text.
TEST_F(SlotBoardTest, AFailureWithItsReasonSaysItOnTheLogAndTheTerminal)
{
    SlotBoard board(PortSlots{}, 1);
    GangView view(m_out, m_out, 1, {true, false, 100}, &board);
    board.setNext(&view);
    Feed feed = unitInP1(board);
    // Three of four blocks are done, so it is the fourth that fails, as the detail below says.
    feed.phase(GangPhase::Transfer, 3, 4);
    // Set before finish, which sends the run with its result.
    feed.run.reason = "block-rejected";
    feed.run.detail = "block=4/4 tries=3";
    feed.finish(false, -12, "not-confirmed", "アップデート失敗(code=-12)");
    // The operator's sentence is made from the reason and its detail: block=4/4 becomes "block 4
    // of 4" and tries=3 becomes "(3 tries)".
    const std::string said = "The unit rejected block 4 of 4 (3 tries). Check the cable, then update again.";
    const auto log = board.tile(1).log;
    // Guards the index size() - 3, which would wrap round on a shorter log. Counting from the end
    // leaves open how many phase lines come first.
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[log.size() - 3].find("  fail block-rejected block=4/4 tries=3"), std::string::npos) << log[log.size() - 3];
    EXPECT_EQ(log[log.size() - 2], said);
    EXPECT_EQ(log.back(), "アップデート失敗(code=-12)");

    // rfind from position 0 that gives 0 means "starts with", so text may follow the sentence.
    // Unlike the log's line, this one has the code -12 as well as the reason.
    EXPECT_EQ(gangResultLine(board.tile(1).run).rfind("slot 1 unit 00012AB3: FAIL -12 block-rejected — " + said, 0), 0u)
        << gangResultLine(board.tile(1).run);
    view.close();
    const std::string shown = written();
    EXPECT_NE(shown.substr(shown.rfind("\r\x1b[2K")).find("FAIL -12 block-rejected"), std::string::npos) << shown;
}

// A slot counts its runs; three failures in a row flag it once, a pass clears the flag, and
// the counts start again with the first unit of a new lot.
TEST_F(SlotBoardTest, ASlotCountsItsRunsAndIsFlaggedAfterThreeFailuresInARow)
{
    SlotBoard board(PortSlots{}, 1);
    GangView view(m_out, m_out, 1, {true, false, 100}, &board);
    board.setNext(&view);
    std::string lot = "L1";
    // Holds lot by reference, so assigning to lot is enough to start a new one.
    board.lotNow = [&lot] { return lot; };
    // One whole run of the same unit, from plugging in to taking out; returns a copy of the tile
    // as it then stands.
    const auto run = [&](bool confirmed) {
        Feed feed{board, {}};
        feed.run.slot = board.slotOf(unitAt("00012AB3", "p1"));
        feed.run.identity = feed.run.serial = "00012AB3";
        feed.phase(GangPhase::Check);
        feed.finish(confirmed, confirmed ? 0 : -12, confirmed ? "confirmed" : "not-confirmed");
        feed.attached(false);
        return board.tile(1);
    };
    // Counts the message in all the output so far, so the number only changes when it is said
    // again.
    const auto flags = [&] {
        const std::string shown = written();
        size_t n = 0;
        for (size_t at = shown.find("slot 1 failed 3 times in a row"); at != std::string::npos;
             at = shown.find("slot 1 failed 3 times in a row", at + 1))
            ++n;
        return n;
    };
    // Two failures in a row neither flag the slot nor print anything; the third below does both.
    run(false);
    EXPECT_FALSE(run(false).suspect());
    EXPECT_EQ(flags(), 0u);
    Tile t = run(false);
    EXPECT_TRUE(t.suspect());
    EXPECT_EQ(flags(), 1u);
    t = run(false);
    EXPECT_TRUE(t.suspect());
    EXPECT_EQ(flags(), 1u) << "said once, as the slot becomes suspect";
    // A pass ends the row of failures but not the lot's count: all four failures are still in it.
    t = run(true);
    EXPECT_FALSE(t.suspect());
    EXPECT_EQ(t.passed, 1);
    EXPECT_EQ(t.failed, 4);
    lot = "L2";
    // The first run of the new lot counts in it: 4 failed and 1 passed become 1 failed and 0
    // passed.
    t = run(false);
    EXPECT_EQ(t.passed, 0);
    EXPECT_EQ(t.failed, 1);
}

// Ports without a name get the free numbers in the order they are first asked for: 1, 2, then 4,
// since 3 is kept for the named port even before it is seen.
TEST(PortSlotsTest, APortKeepsItsSlotAndNamedPortsTheirNumbers)
{
    PortSlots ports({{"pci-0:2.3", 3}});
    EXPECT_EQ(ports.slotOf("pci-0:2.1"), 1);
    EXPECT_EQ(ports.slotOf("pci-0:2.2"), 2);
    EXPECT_EQ(ports.slotOf("pci-0:2.4"), 4);   // 3 belongs to the named port, seen or not
    EXPECT_EQ(ports.slotOf("pci-0:2.3"), 3);
    // Replugged (another unit or the same): the same slot.
    EXPECT_EQ(ports.slotOf("pci-0:2.1"), 1);
    EXPECT_EQ(ports.known(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(ports.isNamed(3));
    EXPECT_EQ(ports.portOf(4), "pci-0:2.4");
}

TEST(PortSlotsTest, StationConfNamesPortsAndWarnsOfBadLines)
{
    // Nine lines: the first is another setting and passes without a warning, the next two are
    // good, and the last six give one warning each. Spaces around the words and the equals sign do
    // not matter. Numbers 0 and 65 are out of range, 3x is no number, and the last two lines name
    // no port or two.
    const std::string text = "history-server = \n"
                             "slot pci-0000:00:14.0-usb-0:1 = 7\n"
                             "  slot  pci-0000:00:14.0-usb-0:2=2  \n"
                             "slot pci-0000:00:14.0-usb-0:3 = 0\n"
                             "slot pci-0000:00:14.0-usb-0:4 = 2\n"
                             "slot pci-0000:00:14.0-usb-0:5 = 65\n"
                             "slot pci-0000:00:14.0-usb-0:6 = 3x\n"
                             "slot = 4\n"
                             "slot a b = 5\n";
    std::vector<std::string> warnings;
    const auto named = slotNamesOf(text, "station.conf", warnings);
    // Slot 2 stays with the port that named it first; the later line is dropped.
    EXPECT_EQ(named, (std::map<std::string, int>{{"pci-0000:00:14.0-usb-0:1", 7}, {"pci-0000:00:14.0-usb-0:2", 2}}));
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_NE(warnings[0].find("station.conf:4:"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("slot 2 is already the port pci-0000:00:14.0-usb-0:2"), std::string::npos) << warnings[1];
}

TEST(PortSlotsTest, AUnitRepluggedIntoItsPortReturnsToItsTile)
{
    // hub-left has its number by name, so hub-right gets 1 although it is not named.
    SlotBoard board(PortSlots({{"hub-left", 3}}), 2);
    board.unitsAttached({unitAt("00000A01", "hub-right"), unitAt("00000A02", "hub-left")});
    EXPECT_EQ(board.slotOf(unitAt("00000A01", "hub-right")), 1);
    EXPECT_EQ(board.slotOf(unitAt("00000A02", "hub-left")), 3);
    // Both pulled and plugged in again the other way round: each port keeps its slot.
    board.unitsAttached({});
    board.unitsAttached({unitAt("00000A02", "hub-right"), unitAt("00000A01", "hub-left")});
    // The units have changed places, but the numbers follow the ports: the unit that was in slot 3
    // is now in slot 1.
    EXPECT_EQ(board.slotOf(unitAt("00000A02", "hub-right")), 1);
    EXPECT_EQ(board.slotOf(unitAt("00000A01", "hub-left")), 3);
    // Slot 2 is listed although no unit has used it.
    EXPECT_EQ(board.slots(), (std::vector<int>{1, 2, 3}));
    // Units whose port cannot be told share the free slots of no port.
    const UnitWatch::Unit noPort = unitAt("00000A03", "");
    // Ports hold 1 and 3, so 2 is the free one. Asking again gives the same slot and does not use
    // up another.
    EXPECT_EQ(board.slotOf(noPort), 2);
    EXPECT_EQ(board.slotOf(noPort), 2);
    EXPECT_TRUE(board.tile(3).named);
    EXPECT_EQ(board.tile(1).port, "hub-right");
}

} // namespace
