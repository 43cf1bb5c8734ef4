#pragma once
// A local history of a known mix for the production report's tests: two days at two
// stations, with refusals, a cancelled and a running run (which count for no yield),
// failures of two reasons, two releases, and a run on each side of the period.
#include "station/ReportFigures.h"
#include "station/RunHistory.h"

#include "tests/common/SampleRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct MixRun {
    const char* started;
    const char* host;
    const char* outcome;
    int64_t durationMs;
    std::optional<std::string> reason;
    std::optional<int64_t> release;
};

inline const std::vector<MixRun> kMix = {
    {"2026-12-15T23:59:59.000Z", "bench-1", "not-confirmed", 9000, "block-rejected", std::nullopt},  // before
    {"2026-12-16T06:00:00.000Z", "bench-1", "confirmed", 20000, std::nullopt, 3},
    {"2026-12-16T06:10:00.000Z", "bench-1", "confirmed", 10000, std::nullopt, 3},
    {"2026-12-16T06:20:00.000Z", "bench-1", "confirmed", 30000, std::nullopt, 3},
    {"2026-12-16T07:00:00.000Z", "bench-1", "not-confirmed", 40000, "block-rejected", 3},
    {"2026-12-16T07:05:00.000Z", "bench-2", "refused", 0, "unit-busy", std::nullopt},
    {"2026-12-17T06:00:00.000Z", "bench-2", "confirmed", 5000, std::nullopt, 4},
    {"2026-12-17T06:30:00.000Z", "bench-2", "aborted", 7000, "unit-removed", 4},
    {"2026-12-17T08:00:00.000Z", "bench-1", "no-result", 6000, "unit-removed", 4},
    {"2026-12-17T08:10:00.000Z", "bench-1", "cancelled", 100, std::nullopt, std::nullopt},
    {"2026-12-17T08:20:00.000Z", "bench-1", "running", 0, std::nullopt, 4},
    {"2026-12-18T00:00:00.000Z", "bench-1", "confirmed", 1000, std::nullopt, 4},  // at --until
};

inline const ReportPeriod kMixPeriod{"2026-12-16T00:00:00.000Z", "2026-12-18T00:00:00.000Z"};

inline RunRecord recordOf(const MixRun& run)
{
    RunRecord r = testsupport::record("00012AB4", run.started, 0);
    r.host = run.host;
    r.outcome = run.outcome;
    r.durationMs = run.durationMs;
    r.reason = run.reason;
    r.releaseId = run.release;
    return r;
}

inline void writeHistory(const std::string& path, const std::vector<MixRun>& runs)
{
    std::string error;
    auto history = RunHistory::open(path, error);
    ASSERT_TRUE(history) << error;
    for (const MixRun& run : runs) {
        RunRecord r = recordOf(run);
        const bool written = r.outcome == "running" ? history->begin(r, error) : history->append(r, error);
        ASSERT_TRUE(written) << error;
    }
}

} // namespace testsupport
