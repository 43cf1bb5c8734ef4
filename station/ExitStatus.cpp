#include "station/ExitStatus.h"

int exitStatusOf(const RunTally& tally)
{
    if (tally.aborted) return kExitAborted;
    if (tally.failed > 0) return kExitFailed;
    if (tally.units == 0 && tally.refusals > 0) return kExitRefused;
    return kExitConfirmed;
}

RunTally tallyOf(RunOutcome outcome)
{
    RunTally t;
    switch (outcome) {
    case RunOutcome::Confirmed: t.units = 1; break;
    case RunOutcome::NotConfirmed:
        t.units = 1;
        t.failed = 1;
        break;
    // Nothing was sent to a unit: a refusal, a control file that could not be used, or a run
    // the front end declined to start.
    case RunOutcome::NotStarted:
    case RunOutcome::Refused:
    case RunOutcome::Cancelled: t.refusals = 1; break;
    }
    return t;
}

int exitStatusOf(const InfoTally& tally)
{
    if (tally.units == 0) return kExitNoUnit;
    if (tally.unanswered > 0) return kExitNoAnswer;
    if (tally.busy > 0) return kExitUnitBusy;
    return kExitConfirmed;
}
