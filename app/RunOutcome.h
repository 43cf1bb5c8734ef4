#pragma once
// What the last press of the update button came to, for front ends that report it.

enum class RunOutcome {
    NotStarted,    // no press yet
    Refused,       // no run could start: unusable control file, no unit, several units, unit busy
    Confirmed,     // the unit runs the new firmware version (the settings check may follow)
    NotConfirmed,  // a run took place and the new version was not confirmed
    Cancelled,     // a unit was found, but the front end declined to start its run (the user
                   // asked to stop meanwhile); nothing was sent
};

// What the settings check after a confirmed update came to.
enum class SettingsCheckResult {
    NotRun,      // no check (yet) in this press
    Running,     // the check is talking to the unit
    Advisory,    // both transmissions are on: the advisory was shown
    NoAdvisory,  // checked: no advisory needed
    GaveUp,      // the check failed and the user (or the answer count) said not to try again
};
