#pragma once
// The exit status of vlx730-update. A single run, a station and a gang station all end with
// the status of their tally, so that a script reads every mode the same way.
#include "app/RunOutcome.h"

constexpr int kExitConfirmed = 0;     // every run that took place was confirmed, or none took place
constexpr int kExitFailed = 1;        // some unit ran and was not confirmed
constexpr int kExitRefused = 2;       // no run could start: only refusals (or a bad option)
constexpr int kExitAborted = 130;     // the operator aborted a run (second interrupt)
// `plant check`: 0 when the server is as this program expects it, else one of these (a
// difference outranks what could not be checked). `plant` commands refused end with 2.
constexpr int kExitPlantDiffers = 3;    // the server's tables, versions or rights differ
constexpr int kExitPlantUnchecked = 4;  // part of the check could not be made (no right to see it, no connection)

// What a program's runs came to. A unit is counted once; its last run decides whether it
// failed.
struct RunTally {
    int units = 0;      // units that had a run
    int failed = 0;     // of these, the ones whose last run was not confirmed
    int refusals = 0;   // discoveries or images that were refused, so that nothing ran
    bool aborted = false;
};

// An abort outranks a failure, a failure outranks refusals; refusals only count when no unit
// ran at all.
int exitStatusOf(const RunTally& tally);

// The tally of a single press of the update button.
RunTally tallyOf(RunOutcome outcome);
