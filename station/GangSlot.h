#pragma once
// What a gang station knows of one unit's run, built from its worker's events.
#include "station/WorkerWords.h"

#include <cstdint>
#include <optional>
#include <string>

struct GangSlot {
    int slot = 0;                 // from 1
    std::string identity;         // the unit's run-lock identity (its serial number)
    std::string serial;           // 8 hexadecimal digits, as given to the worker
    int attempt = 1;              // this unit's run number at the station
    GangPhase phase = GangPhase::Starting;
    int blocksDone = 0;
    int blockCount = 0;
    int64_t bytes = 0;
    int64_t rate = 0;             // bytes per second of the transfer so far
    uint64_t startedMs = 0;       // tick of the worker's start
    int64_t elapsedMs = 0;        // so far, or the whole run once done
    std::optional<std::string> recordId;   // the history record the worker began

    // Set once the run is over.
    bool done = false;
    bool refused = false;         // the worker's discovery refused the unit: nothing was run
    bool quiet = false;           // nothing to report: a refusal repeated, or a worker stopped before its run
    bool confirmed = false;
    std::optional<int32_t> status;
    std::string outcome;          // "confirmed", "not-confirmed", "refused", "aborted", "no-result", ...
    std::string reason;           // the worker's --json reason, or why it ended without a result
    std::string detail;           // the worker's --json detail: the failure's particulars (FailureDetail.h)
    std::string text;             // for people: what went wrong, when something did

    // The percentage of the transfer (0 to 100).
    int percent() const { return blockCount > 0 ? static_cast<int>(int64_t{blocksDone} * 100 / blockCount) : 0; }
};
