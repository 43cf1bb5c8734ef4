#pragma once
// An alarm the line must not miss: a unit's run failed in a slot, or a slot failed so often
// in a row that its cable or socket is suspect. The slot board alone decides what raises
// one; the station core runs station.conf's alarm-command for each (AlarmCommand.h), and
// the station window shows them in its banner. A pass, a refused unit (nothing was run) and
// a run the operator interrupted or aborted raise none.
#include "station/GangSlot.h"

#include <string>

enum class AlarmKind { Failed, SuspectSlot };

struct StationAlarm {
    AlarmKind kind = AlarmKind::Failed;
    int slot = 0;
    GangSlot run;              // the run that failed (for a suspect slot, the last of them)
    bool removed = false;      // its unit was pulled out during the transfer
    int failedInARow = 0;      // the slot's failures in a row, this one included

    // What raised it, as scripts see it (the alarm command's last argument), the same in
    // every language: "suspect-slot", "removed", the worker's reason, or how the run ended
    // ("not-confirmed", "no-result").
    std::string code() const;
};

// A finished run that raises an alarm: it failed, and not because the operator ended it.
bool raisesAlarm(const GangSlot& run);
