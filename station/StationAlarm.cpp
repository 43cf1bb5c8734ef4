/*
 * Decides whether a finished run raises an alarm and picks the word scripts get for it, the
 * broadest cause first: a suspect slot, then a removed unit, then the worker's reason, then the
 * outcome.
 */
#include "station/StationAlarm.h"

#include "station/SlotBoard.h"
#include "station/WorkerWords.h"

std::string StationAlarm::code() const
{
    if (kind == AlarmKind::SuspectSlot) return "suspect-slot";
    if (removed) return "removed";
    if (!run.reason.empty()) return run.reason;
    if (!run.outcome.empty()) return run.outcome;
    return outcomeName(WorkerOutcome::NotConfirmed);
}

bool raisesAlarm(const GangSlot& run)
{
    if (tileStateOf(run) != TileState::Fail) return false;
    const auto outcome = outcomeNamed(run.outcome);
    if (outcome == WorkerOutcome::Aborted || outcome == WorkerOutcome::Interrupted) return false;
    const auto reason = reasonNamed(run.reason);
    // A reason that reasonNamed cannot place still raises the alarm.
    return !(reason && endedByOperator(*reason));
}
