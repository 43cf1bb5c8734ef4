// The station window's table of today's runs over a day of 2 000 records: reading them from
// the history (what the table's thread does after each finished run) and putting them into
// the table's rows (what the window's thread does), the first time and when one run more
// has come.
#include "bench/BenchArguments.h"
#include "bench/ShortMode.h"
#include "platform/Clock.h"
#include "platform/UtcTime.h"
#include "station/RunHistory.h"
#include "ui/station/TodayRunsTable.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point t0)
{
    // The double-based duration keeps fractions of a millisecond: 250 microseconds come back as
    // 0.25, not 0, which matters for fills printed to two decimals.
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

// Takes its own copy, so sorting leaves the caller's samples in order. The list must not be empty.
// With an even count the upper of the two middle values is returned: 20 samples give index 10, the
// 11th smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds the record from k alone, so each run of the benchmark stores the same mix: serials
// "000110000" to "000111999", slots 1 to 8 in turn, and every tenth record a failure with status
// -3, 200 of the 2000.
RunRecord dayRun(int k, int64_t startMs)
{
    RunRecord r;
    r.startedUtc = vlx::formatUtcMs(startMs + k * 1000);
    r.durationMs = 22000;
    r.serial = "0001" + std::to_string(10000 + k);
    r.port = 1;
    r.controlVersion = "1.00";
    r.imageSize = 32768;
    r.imageSha256 = std::string(64, 'a');
    r.status = k % 10 == 0 ? -3 : 0;
    r.host = "bench-1";
    r.outcome = k % 10 == 0 ? "not-confirmed" : "confirmed";
    r.slot = 1 + k % 8;
    r.lot = "LOT-1";
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_today [--short]\n", {"--short"})) return *answer;
    QCoreApplication app(argc, argv);
    const bool shortMode = bench::shortMode(argc, argv);
    const int records = 2000;
    // A short run cuts only the rounds; the table keeps its full 2000 records, so the count checks
    // below mean the same in both modes.
    const int rounds = shortMode ? 3 : 20;
    // A writable array, because mkdtemp replaces the X's in place with the name it created.
    char folder[] = "/tmp/vlx-bench-today-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/history.db";
    std::string error;
    {
        auto history = RunHistory::open(path, error);
        if (!history) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // The day's runs from one in the morning on, one a second.
        const QDateTime morning(QDateTime::fromMSecsSinceEpoch(vlx::clock().wallMs()).date(), QTime(1, 0));
        // The last record starts 1999 s after one o'clock, at 01:33:19, so the whole set falls on
        // one date and the read below can expect exactly 2000.
        for (int k = 0; k < records; ++k) {
            RunRecord r = dayRun(k, morning.toMSecsSinceEpoch());
            if (!history->append(r, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
        }
    }
    std::vector<double> reads, fills, grows;
    for (int round = 0; round < rounds; ++round) {
        auto t0 = SteadyClock::now();
        auto day = readTodaysRecords(path, error);
        reads.push_back(msSince(t0));
        // The count is checked after the time is taken, so a short or failed read ends the
        // benchmark and never enters the medians.
        if (!day || static_cast<int>(day->size()) != records) {
            std::fprintf(stderr, "read %zu records of %d: %s\n", day ? day->size() : 0, records, error.c_str());
            return 1;
        }
        // A new model each round, so the first fill always starts from an empty table.
        TodayRunsModel model;
        auto fewer = *day;
        fewer.pop_back();
        // Restarted here to leave the copy and the removal of one record out of the fill's time.
        t0 = SteadyClock::now();
        model.setRecords(std::move(fewer));
        fills.push_back(msSince(t0));
        t0 = SteadyClock::now();
        // Goes from 1999 to 2000 records in the model just filled. The list is moved, not copied,
        // so `day` must not be read after this.
        model.setRecords(std::move(*day));
        grows.push_back(msSince(t0));
        if (model.rowCount() != records) return 1;
    }
    std::filesystem::remove_all(folder);
    std::printf("today's runs, %d records: read %.1f ms, first fill %.2f ms, one run more %.2f ms (medians of %d)\n",
                records, median(reads), median(fills), median(grows), rounds);
    return 0;
}
