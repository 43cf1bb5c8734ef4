#pragma once
// The exit status of vlx730-update. A single run, a station and a gang station all end with
// the status of their tally, so that a script reads every mode the same way.
#include "app/RunOutcome.h"

constexpr int kExitConfirmed = 0;     // every run that took place was confirmed, or none took place
constexpr int kExitFailed = 1;        // some unit ran and was not confirmed
constexpr int kExitRefused = 2;       // no run could start: only refusals (or a bad option)
constexpr int kExitAborted = 130;     // the operator aborted a run (second interrupt)

// `vlx730-update info`, which looks at units and runs nothing: 0 (kExitConfirmed) when every
// unit was read, 2 (kExitRefused) for a bad option, else one of these.
constexpr int kExitNoUnit = 3;        // no unit connected (or none with the serial asked for)
constexpr int kExitNoAnswer = 4;      // a unit did not answer in time, did not open, or has an unusable lock file
constexpr int kExitUnitBusy = 5;      // a unit is held by another run (every other one was read)

// `vlx730-update plant check`: 0 (kExitConfirmed) when the plant's server is as this program
// expects it, else one of these (a difference outranks what could not be checked). The
// other `plant` commands end with 0 when done, 2 (kExitRefused) when refused.
constexpr int kExitPlantDiffers = 6;    // the server's tables, versions or rights differ
constexpr int kExitPlantUnchecked = 7;  // part of the check could not be made (no right to see it, no connection)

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

// What `info` found of the units it looked at.
struct InfoTally {
    int units = 0;        // units found
    int unanswered = 0;   // of these, the ones that did not answer, did not open or have an unusable lock file
    int busy = 0;         // the ones another run holds
};

// A unit that did not answer outranks a busy one: a busy unit is fine and can be asked again
// after its run.
int exitStatusOf(const InfoTally& tally);
