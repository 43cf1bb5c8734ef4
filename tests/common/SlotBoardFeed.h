#pragma once
// What a supervisor tells a slot board of one unit's run in the port "p1", step by step, for
// tests that play runs into a board.
#include "station/SlotBoard.h"

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

inline UnitWatch::Unit unitAt(const std::string& serial, const std::string& port)
{
    UnitWatch::Unit u;
    u.identity = u.serial = serial;
    u.port = port;
    return u;
}

// What a supervisor tells its display, step by step, for one unit in the port "p1".
struct Feed {
    SlotBoard& board;
    GangSlot run;

    void phase(GangPhase p, int done = 0, int count = 0)
    {
        run.phase = p;
        run.blocksDone = done;
        run.blockCount = count;
        board.slotChanged(run);
    }
    void finish(bool confirmed, std::optional<int32_t> status, std::string outcome, std::string text = {},
                bool refused = false, bool quiet = false)
    {
        run.phase = GangPhase::Done;
        run.done = true;
        run.confirmed = confirmed;
        run.status = status;
        run.outcome = std::move(outcome);
        run.text = std::move(text);
        run.refused = refused;
        run.quiet = quiet;
        if (refused) run.reason = "unit-busy";
        board.slotFinished(run);
    }
    void attached(bool present) { board.unitsAttached(present ? std::vector{unitAt(run.serial, "p1")} : std::vector<UnitWatch::Unit>{}); }
};

} // namespace testsupport
