#pragma once
// The release log's rows as `release log` and `release watch` show them: a line for people,
// a JSON object for programs.
#include "station/ReleaseServer.h"

#include <string>

// Who made a change: the login, "LOGIN as ROLE" after SET ROLE, or "the server".
std::string releaseChangedBy(const ReleaseLogEntry& entry);

// The particulars of a change beyond its state and reason: whom a release is for, its
// threshold, a station's move; empty when it has none (an automatic pause's reason names its
// figures).
std::string releaseLogDetail(const ReleaseLogEntry& entry);

// One line: "WHEN release ID CHANGE (STATE) by WHO: WHY; DETAIL", the texts escaped.
std::string releaseLogLine(const ReleaseLogEntry& entry);

// One row as a line of JSON: id, logged, release, change, state, login, acting_role, reason,
// groups, percent, pause_percent, pause_min_runs, station, from_group, to_group, runs,
// failures (null where the change has none).
std::string releaseLogJson(const ReleaseLogEntry& entry);
