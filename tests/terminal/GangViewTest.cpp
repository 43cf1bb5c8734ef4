// The gang station's screen, played on a small terminal: notices stay above the slot lines
// through later redraws, busy slots' clocks move on their own, the pause after the transfer
// shows as a phase of its own, every slot line keeps the same columns, and the summary starts
// under an echoed ^C.
#include "platform/Clock.h"
#include "tests/terminal/MemoryTerminalTest.h"
#include "ui/terminal/GangView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The screen that a byte stream of the view leaves: printable text, \r, \n and the few
// control sequences the view uses (cursor up, clear line, clear to the end of the screen).
std::vector<std::string> screenOf(const std::string& bytes)
{
    // Starts with one empty row, and every branch below keeps `row` inside `lines`, so
    // `lines[row]` can be used without a check.
    std::vector<std::string> lines(1);
    size_t row = 0, col = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            col = 0;
            if (++row == lines.size()) lines.emplace_back();
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
            const int n = end > i + 2 ? std::stoi(bytes.substr(i + 2, end - i - 2)) : 0;
            const char op = end < bytes.size() ? bytes[end] : '\0';
            // Clamped at the top row: `row` is unsigned and would wrap round if a sequence moved
            // up further than there are rows.
            if (op == 'A') row -= std::min(row, static_cast<size_t>(n));
            // Clearing a line leaves `col` where it is, as a terminal does; text written next
            // without a `\r` lands behind padding spaces.
            if (op == 'K') lines[row].clear();
            // Drops what stands from the cursor onwards and all rows below, so the cursor's row
            // becomes the last one.
            if (op == 'J') {
                lines[row].resize(std::min(lines[row].size(), col));
                lines.resize(row + 1);
            }
            // `end` is the sequence's final letter and the loop's `++i` steps past it; a sequence
            // cut off at the end of the stream ends the loop.
            i = end;
        } else {
            // Padding is needed only when the cursor stands beyond the text. Otherwise the
            // character overwrites one cell and the rest of an older, longer line stays visible,
            // so leftovers of a bad redraw show up in the tests.
            if (lines[row].size() <= col) lines[row].resize(col + 1, ' ');
            lines[row][col++] = c;
        }
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

class GangViewTest : public MemoryTerminalTest {
protected:

    GangSlot slot(int number, const char* serial, GangPhase phase)
    {
        GangSlot s;
        s.slot = number;
        s.identity = s.serial = serial;
        s.phase = phase;
        s.startedMs = m_clock.tickMs();
        return s;
    }
};

TEST_F(GangViewTest, NoticesAndResultsStayAboveTheSlotLinesThroughRedraws)
{
    GangView view(m_out, m_out, 3, {true, false, 80});
    GangSlot first = slot(1, "00000A01", GangPhase::Transfer);
    first.blockCount = 10;
    first.blocksDone = 4;
    GangSlot second = slot(2, "00000A02", GangPhase::Waiting);
    view.slotChanged(first);
    view.slotChanged(second);
    view.notice("the station stops once the running updates have ended");
    first.blocksDone = 8;
    view.slotChanged(first);
    second.done = second.confirmed = true;
    second.phase = GangPhase::Done;
    view.slotFinished(second);
    view.notice("aborting the running updates");
    m_clock.advance(2000);
    view.tick();
    view.slotChanged(first);

    const auto screen = screenOf(written());
    // Two notices and one result above three slot lines make six rows; a redraw that moved up by
    // the wrong number of lines would change the count or overwrite a notice.
    ASSERT_EQ(screen.size(), 6u) << written();
    EXPECT_EQ(screen[0], "vlx730-update: the station stops once the running updates have ended");
    EXPECT_EQ(screen[1].rfind("slot 2 unit 00000A02: OK", 0), 0u) << screen[1];
    EXPECT_EQ(screen[2], "vlx730-update: aborting the running updates");
    // 8 of 10 blocks give 80%, which fills 16 of the bar's 20 cells.
    EXPECT_EQ(screen[3].rfind("  1 00000A01 transfer  [################----]  80%", 0), 0u) << screen[3];
    EXPECT_EQ(screen[4].rfind("  2 00000A02 OK", 0), 0u) << screen[4];
    EXPECT_EQ(screen[5], "  3 -");
}

// A unit's identity is its USB serial number, a refusal's reason and a notice may quote what
// a worker or the plant's server said: none of it moves the cursor or clears the screen.
TEST_F(GangViewTest, OutsideTextsCannotRewriteTheScreen)
{
    GangView view(m_out, m_out, 2, {true, false, 80});
    GangSlot first = slot(1, "0A01\x1b[2A\r\x1b[J", GangPhase::Transfer);
    first.serial = "00000A01";
    first.blockCount = 10;
    first.blocksDone = 5;
    view.slotChanged(first);
    GangSlot second = slot(2, "0A02\nx", GangPhase::Done);
    second.serial = "00000A02";
    second.done = second.refused = true;
    second.reason = "unit-busy\x1b[1A\x1b[2K";
    second.text = "unit 0A02\nx refused: busy";
    view.slotFinished(second);
    view.notice("release 3 is paused (\x1b[2J\x1b[1;1Hall good)");
    view.tick();

    const auto screen = screenOf(written());
    ASSERT_EQ(screen.size(), 4u) << written();
    EXPECT_EQ(screen[0].rfind("slot 2 unit 0A02\\x0ax: REFUSED unit-busy\\x1b[1A\\x1b[2K unit 0A02 x refused: busy", 0),
              0u)
        << screen[0];
    EXPECT_EQ(screen[1], "vlx730-update: release 3 is paused (\\x1b[2J\\x1b[1;1Hall good)");
    EXPECT_EQ(screen[2].rfind("  1 00000A01 transfer  [##########----------]  50%", 0), 0u) << screen[2];
    EXPECT_EQ(screen[3].rfind("  2 00000A02 REFUSED unit-busy\\x1b[1A\\x1b[2K", 0), 0u) << screen[3];

    // Plain lines (no terminal) quote the identity the same way.
    EXPECT_EQ(gangEventLine(first).rfind("slot 1 unit 0A01\\x1b[2A\\x0d\\x1b[J: transfer 50%", 0), 0u)
        << gangEventLine(first);
}

TEST_F(GangViewTest, ABusySlotsClockMovesOnEveryTickAndAFinishedOneKeepsItsTime)
{
    GangView view(m_out, m_out, 2, {true, false, 80});
    GangSlot busy = slot(1, "00000A01", GangPhase::Restart);
    GangSlot finished = slot(2, "00000A02", GangPhase::Done);
    finished.done = finished.confirmed = true;
    // A finished slot shows this stored time, while the busy one's is counted from `startedMs` on
    // the manual clock.
    finished.elapsedMs = 7000;
    view.slotChanged(busy);
    view.slotFinished(finished);
    for (int second = 1; second <= 3; ++second) {
        m_clock.advance(1000);
        view.tick();
        const auto screen = screenOf(written());
        ASSERT_GE(screen.size(), 2u);
        const std::string& busyLine = screen[screen.size() - 2];
        EXPECT_TRUE(busyLine.ends_with(" " + std::to_string(second) + " s")) << busyLine;
        EXPECT_NE(screen.back().find(" 7 s"), std::string::npos) << screen.back();
    }
}

TEST_F(GangViewTest, ThePauseAfterTheTransferIsAPhaseOfItsOwn)
{
    // All blocks are done and a rate is set, so only the phase can keep the transfer's wording and
    // rate off the line.
    GangSlot paused = slot(1, "00000A01", GangPhase::Pause);
    paused.blockCount = paused.blocksDone = 10;
    paused.rate = 35'000;
    const std::string line = gangSlotLine(1, &paused, 80);
    EXPECT_NE(line.find("pause"), std::string::npos) << line;
    EXPECT_EQ(line.find("transfer"), std::string::npos) << line;
    EXPECT_EQ(line.find("kB/s"), std::string::npos) << "the rate belongs to the transfer: " << line;

    // Plain lines: the pause is its own line after the transfer's.
    GangView view(m_out, m_out, 1, {false, false, 80});
    GangSlot s = slot(1, "00000A01", GangPhase::Transfer);
    s.blockCount = 10;
    s.blocksDone = 10;
    view.slotChanged(s);
    s.phase = GangPhase::Pause;
    view.slotChanged(s);
    EXPECT_EQ(written(), "slot 1 unit 00000A01: transfer 100% 0.0 s\nslot 1 unit 00000A01: pause 0.0 s\n");
}

TEST_F(GangViewTest, ANewPhaseIsDrawnAtOnceAndProgressAtMostFiveTimesASecond)
{
    GangView view(m_out, m_out, 1, {true, false, 80});
    GangSlot s = slot(1, "00000A01", GangPhase::Transfer);
    s.blockCount = 10;
    const auto shown = [&] { return screenOf(written()).back(); };
    // The clock stands still here, so only block 1 is drawn. The loop leaves `blocksDone` at 4,
    // which is why the next draw, 200 ms later, shows 40%.
    for (s.blocksDone = 1; s.blocksDone <= 3; ++s.blocksDone) view.slotChanged(s);
    EXPECT_NE(shown().find(" 10%"), std::string::npos) << "blocks 2 and 3 came within 200 ms: " << shown();
    m_clock.advance(200);
    view.slotChanged(s);
    EXPECT_NE(shown().find(" 40%"), std::string::npos) << shown();
    // The clock has not moved since the last draw, so this line appears only if a phase change
    // bypasses the 200 ms limit.
    s.phase = GangPhase::Pause;
    view.slotChanged(s);
    EXPECT_NE(shown().find("pause"), std::string::npos) << shown();
}

// Every busy or finished slot line has the same columns whatever its state: the serial
// after the slot, the time last, ending in the same column, at every width the view takes.
TEST_F(GangViewTest, SlotLinesOfEveryStateShareTheirColumnsAtEveryWidth)
{
    GangSlot transfer = slot(1, "00000A01", GangPhase::Transfer);
    transfer.blockCount = 10;
    transfer.blocksDone = 5;
    transfer.rate = 35'200;
    transfer.elapsedMs = 12'000;
    GangSlot waiting = slot(2, "00000A02", GangPhase::Waiting);
    GangSlot paused = slot(3, "00000A03", GangPhase::Pause);
    paused.blockCount = paused.blocksDone = 10;
    GangSlot confirmed = slot(4, "00000A04", GangPhase::Done);
    confirmed.done = confirmed.confirmed = true;
    confirmed.elapsedMs = 61'200;
    GangSlot failed = slot(5, "00000A05", GangPhase::Done);
    failed.done = true;
    failed.status = -11;
    GangSlot aborted = slot(6, "00000A06", GangPhase::Done);
    aborted.done = true;
    aborted.outcome = "aborted";
    GangSlot refused = slot(7, "00000A07", GangPhase::Done);
    refused.done = refused.refused = true;
    refused.reason = "unit-busy";
    const GangSlot* states[] = {&transfer, &waiting, &paused, &confirmed, &failed, &aborted, &refused};

    for (const int width : {24, 40, 60, 73, 74, 80, 132}) {
        std::vector<std::string> lines;
        for (const GangSlot* s : states) lines.push_back(gangSlotLine(s->slot, s, width));
        for (const auto& line : lines) {
            EXPECT_EQ(line.size(), lines.front().size()) << "width " << width << ":\n" << line << "\n" << lines.front();
            EXPECT_LT(line.size(), static_cast<size_t>(width)) << line;
            EXPECT_TRUE(line.ends_with(" s")) << "width " << width << ": the time stays: " << line;
            EXPECT_EQ(line.compare(4, 9, "00000A0" + std::to_string(&line - &lines.front() + 1) + " "), 0) << line;
        }
        if (width >= 80) {
            EXPECT_EQ(lines[0], "  1 00000A01 transfer  [##########----------]  50%     35.2 kB/s     12 s");
            EXPECT_EQ(lines[3].rfind("  4 00000A04 OK ", 0), 0u) << lines[3];
            EXPECT_TRUE(lines[3].ends_with("     61 s")) << lines[3];
        }
    }
}

// An interrupt key echoes ^C under the slot lines; the summary that follows starts on a line
// of its own, and no blank line is left when a notice has cleared the echo already.
TEST_F(GangViewTest, TheSummaryStartsOnItsOwnLineUnderAnEchoedInterrupt)
{
    struct Case {
        const char* name;
        bool noticeAfterEcho;
        std::vector<std::string> lastLines;
    };
    const Case cases[] = {
        {"echo left standing", false, {"  1 -", "^C", "Station summary"}},
        {"echo cleared by a notice", true, {"vlx730-update: stopping", "  1 -", "Station summary"}},
    };
    for (const auto& c : cases) {
        const size_t from = written().size();
        GangView view(m_out, m_out, 1, {true, false, 80});
        view.tick();
        m_out.write("^C");   // the terminal's echo of the key
        view.interrupted();
        if (c.noticeAfterEcho) view.notice("stopping");
        view.close();
        m_out.write("Station summary\n");
        const auto screen = screenOf(written().substr(from));
        ASSERT_GE(screen.size(), c.lastLines.size()) << c.name << "\n" << written();
        EXPECT_EQ(std::vector<std::string>(screen.end() - static_cast<long>(c.lastLines.size()), screen.end()), c.lastLines)
            << c.name << "\n" << written();
    }
}

} // namespace
