#pragma once
// What the last press of the update button came to, for front ends that report it.

enum class RunOutcome {
    NotStarted,    // no press yet
    Refused,       // no run could start: unusable control file, no unit, several units, unit busy
    Confirmed,     // the unit runs the new firmware version (the settings check may follow)
    NotConfirmed,  // a run took place and the new version was not confirmed
};
