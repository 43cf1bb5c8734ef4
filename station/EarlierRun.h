#pragma once
// A station killed outright (SIGKILL) leaves a gang's workers running, since a transfer is
// never cut, and leaves the record of its own run "running". The station started after it
// sees those units again, still plugged in, once their run locks are free: a unit that was
// already updated in the plugging still in place must not be updated again.
#include "station/RunHistory.h"
#include "station/UnitWatch.h"

#include <cstdint>
#include <optional>
#include <string>

// The last run recorded for a unit, as a station that starts (again) sees it.
struct EarlierRun {
    std::string outcome;        // as recorded: "running", "confirmed", ...
    std::string imageSha256;
    int64_t lastWrittenMs = 0;  // wall clock (ms since 1970): its start plus its duration
};

// True when that run was with this image, confirmed or still running, and ended (or began,
// while running) after the unit was plugged in (`pluggedMs`, wall clock).
bool runCoversPlugging(const EarlierRun& run, const std::string& imageSha256, int64_t pluggedMs);

// The unit's last recorded run when it covers the unit's current plugging; nothing when it
// does not, or when that cannot be told: without udev's time of the plugging (no udev
// daemon, as in the virtual unit's bed) or a readable history the unit is taken as ever.
std::optional<RunRecord> earlierRunOfPlugging(RunHistory& history, const UnitWatch::Unit& unit,
                                              const std::string& imageSha256);
