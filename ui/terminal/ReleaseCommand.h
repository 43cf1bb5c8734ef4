#pragma once
// `vlx730-update release`: publishes signed packages on the plant's server, pauses,
// resumes, withdraws and lists them, moves stations between groups, and shows the log of it all.
//   release [--server URL] publish --package DIR --group G[,G...] [--percent P]
//           [--pause-at X%/N] [--trusted-keys DIR] [--testing]
//   release [--server URL] list [--json]
//   release [--server URL] pause|withdraw ID --reason TEXT
//   release [--server URL] resume ID [--reason TEXT]
//   release [--server URL] move STATION GROUP [--reason TEXT]
//   release [--server URL] log [ID] [--json]
//   release [--server URL] watch [--json]
#include "station/ReleaseServer.h"

#include <optional>
#include <string>
#include <vector>

// "5%/20": pause once at least 5 % of at least 20 finished runs failed. Nothing for text of
// another form ("5%" without its runs too) or out of range (above 0, at most 100 %; N from 1).
std::optional<std::pair<double, int>> parsePauseAt(const std::string& text);

// Names of station groups: 1 to 64 letters, digits, '-', '_' or '.'.
bool isGroupName(const std::string& name);

// One release as a line of JSON: id, product, version, state, groups, percent, pause_percent,
// pause_min_runs, image_sha256, created_by, created, changed_by, changed, state_reason,
// stations, runs, confirmed, failed, failure_rate (null without runs).
std::string releaseJson(const ReleaseSummary& release);

// The command, with its arguments after "release". The exit status: 0 done, 2 refused.
int runReleaseCommand(const std::vector<std::string>& args);

// The usage text of the release command.
std::string releaseUsage();
