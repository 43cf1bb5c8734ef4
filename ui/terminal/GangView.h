#pragma once
// What the operator of a gang station sees. On a terminal: one line per slot, redrawn in
// place (serial, phase, a bar with %, rate, time so far, result), with results and notices
// printed above them. Piped or redirected: one plain line per event instead. With
// --progress json the workers' events are passed on as they came, one per line on stderr.
#include "station/GangSupervisor.h"
#include "station/SlotBoard.h"
#include "ui/terminal/GuardedOutput.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class GangView final : public GangDisplay {
public:
    struct Mode {
        bool live = false;            // redraw the slot lines in place (a terminal)
        bool forwardEvents = false;   // --progress json
        int width = 80;               // the terminal's columns, for live lines
    };
    // With `board`, the slot lines are the board's tiles (slots by port); without, slots 1 to
    // `slots` as the runs came.
    GangView(GuardedOutput& out, GuardedOutput& err, int slots, Mode mode, const SlotBoard* board = nullptr);

    void slotChanged(const GangSlot& slot) override;
    void slotFinished(const GangSlot& slot) override;
    void workerEvent(const GangSlot& slot, const std::string& line) override;
    void notice(const std::string& text) override;
    void tick() override;
    void unitsAttached(const std::vector<UnitWatch::Unit>& units) override;
    // A whole line of the program's own (on stderr), printed above the slot lines.
    void printLine(const std::string& line) { printAbove(line, true); }
    // The operator pressed an interrupt key: the terminal echoed it (^C) under the slot
    // lines. Callable from any thread.
    void interrupted() { m_echoUnder = true; }
    // Leaves the slot lines as they stand, before the summary is printed under them, on a
    // line of its own.
    void close();

private:
    void redraw();
    // Prints `text` (whole lines) above the slot lines.
    void printAbove(const std::string& text, bool toErr);

    GuardedOutput& m_out;
    GuardedOutput& m_err;
    const int m_slots;
    const Mode m_mode;
    const SlotBoard* m_board;
    std::map<int, GangSlot> m_state;
    std::map<int, int> m_lastPercentStep;   // plain lines: block events are shown every 10 %
    int m_drawn = 0;                        // slot lines on the screen under the cursor
    uint64_t m_lastDrawMs = 0;              // when the slot lines were last drawn
    std::atomic<bool> m_echoUnder{false};   // an echoed key stands under the slot lines
};

// One slot's line: "  2 00012AB3 transfer  [#####-----]  50%   35.2 kB/s   12 s"; a
// finished run's result stands in the place of the phase, bar and figures, so that its
// time ends in the same column; a free slot shows "-". Fits `width` columns (ASCII only:
// texts of the units stay off it).
std::string gangSlotLine(int slot, const GangSlot* state, int width);
// A run's result for the lines that stay: "slot 2 unit 00012AB3: OK 61.2 s" or
// "slot 2 unit 00012AB3: FAIL -11 <text> 8.0 s".
std::string gangResultLine(const GangSlot& slot);
// A plain line for one event: "slot 2 unit 00012AB3: transfer 50% 35.2 kB/s 12.0 s".
std::string gangEventLine(const GangSlot& slot);
