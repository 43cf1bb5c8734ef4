// Figures of `vlx730-update report --server` against a plant's server with 100 000 runs, on
// a throw-away PostgreSQL cluster on loopback (started here, stopped at the end).
//
// The server holds 100 000 runs over 30 days at 8 stations: nine in ten confirmed, the
// others failed with one of three reasons, every 40th refused; the runs of the second half
// of the month sent release 5, the others release 4.
//
// report_figures: plantReportFigures over the whole month, on a connection of its own; the
// best of 3. Goal: at most 2 s.
// report_program: `vlx730-update report --server URL --since ... --html FILE` as a user runs
// it: the program's start, the connection, the figures and the page. Goal: at most 2 s.
//
// Output:  report_figures: runs=N days=D seconds=S goal_max_s=2 ok|MISSED
//          report_program: runs=N bytes=B seconds=S goal_max_s=2 ok|MISSED
// --short: 10 000 runs; everything else as above.
// Exit status: 1 when a part could not run or its figures are wrong (a run not counted, or
// counted twice), 0 otherwise; a missed goal is printed, not failed.
#include "bench/BenchArguments.h"
#include "bench/ShortMode.h"
#include "station/PlantReport.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr double kGoalSeconds = 2.0;
constexpr int kTimeoutMs = 60'000;
constexpr char kSince[] = "2027-01-01T00:00:00.000Z";

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// The month's runs, made on the server itself: run i starts i * (30 days / runs) after the
// first of the month.
std::string fillStatement(int runs)
{
    const std::string n = std::to_string(runs);
    return "ALTER TABLE vlx730.runs ADD COLUMN IF NOT EXISTS release_id bigint;"
           "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
           " image_sha256, status, advisory, host, outcome, attempt, reason, release_id)"
           " SELECT ('00000000-0000-4000-8000-' || lpad(to_hex(i), 12, '0'))::uuid,"
           " timestamptz '2027-01-01 00:00:00+00' + make_interval(secs => i * 2592000.0 / " + n + "),"
           " 18000 + (i % 97) * 100, upper(lpad(to_hex(i), 8, '0')), 1, '1.10', 32768, repeat('a', 64),"
           " CASE WHEN i % 40 = 0 THEN NULL WHEN i % 10 = 0 THEN -12 ELSE 0 END, false, 'bench-' || (i % 8),"
           " CASE WHEN i % 40 = 0 THEN 'refused' WHEN i % 10 = 0 THEN 'not-confirmed' ELSE 'confirmed' END, 1,"
           " CASE WHEN i % 40 = 0 THEN 'unit-busy' WHEN i % 30 = 0 THEN 'unit-removed'"
           " WHEN i % 20 = 0 THEN 'block-no-reply' WHEN i % 10 = 0 THEN 'block-rejected' END,"
           " CASE WHEN i % 40 = 0 THEN NULL WHEN i * 2 > " + n + " THEN 5 ELSE 4 END"
           " FROM generate_series(1, " + n + ") AS i; ANALYZE vlx730.runs;";
}

// Whether the figures add up to the runs made: every run that was not refused is counted
// once, by day, by station and by hour alike.
bool rightFigures(const ReportFigures& f, int runs)
{
    const int64_t counted = runs - runs / 40;
    int64_t days = 0, hosts = 0, hours = 0;
    for (const auto& d : f.days) days += d.yield.runs;
    for (const auto& h : f.hosts) hosts += h.yield.runs;
    for (const auto& h : f.hours) hours += h.runs;
    const bool right = f.total.runs == counted && days == counted && hosts == counted && hours == counted &&
                       f.days.size() == 30 && f.hosts.size() == 8 && f.reasons.size() == 4 &&
                       !f.releases.empty() && f.releases.front().release == 4 && f.releases.back().release == 5;
    if (!right)
        std::printf("report_figures: FAILED total=%lld days=%lld hosts=%lld hours=%lld, want %lld\n",
                    static_cast<long long>(f.total.runs), static_cast<long long>(days),
                    static_cast<long long>(hosts), static_cast<long long>(hours), static_cast<long long>(counted));
    return right;
}

bool timeFigures(const std::string& connection, int runs)
{
    double best = 1e9;
    size_t days = 0;
    for (int round = 0; round < 3; ++round) {
        std::string error;
        const auto t0 = SteadyClock::now();
        auto plant = PlantHistory::connect(connection, kTimeoutMs, error, PlantHistory::Purpose::Read);
        const auto figures = plant ? plantReportFigures(*plant, {kSince, {}}, kTimeoutMs, error) : std::nullopt;
        const double seconds = secondsSince(t0);
        if (!figures) {
            std::printf("report_figures: FAILED %s\n", error.c_str());
            return false;
        }
        if (!rightFigures(*figures, runs)) return false;
        days = figures->days.size();
        best = std::min(best, seconds);
    }
    std::printf("report_figures: runs=%d days=%zu seconds=%.3f goal_max_s=%.0f %s\n", runs, days, best, kGoalSeconds,
                best <= kGoalSeconds ? "ok" : "MISSED");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_report [--short]\n", {"--short"}))
        return *answer;
    const int runs = bench::shortMode(argc, argv) ? 10'000 : 100'000;
    const std::string update =
        (std::filesystem::path(argv[0]).parent_path().parent_path() / "ui/terminal/vlx730-update").string();

    testsupport::PostgresCluster cluster;
    std::string error;
    if (!cluster.start(error)) {
        std::fprintf(stderr, "report bench: %s\n", error.c_str());
        return 1;
    }
    const std::string database = cluster.createDatabase();
    const std::string connection = cluster.connection(database);
    if (!PlantHistory::connect(connection, kTimeoutMs, error)) {
        std::fprintf(stderr, "report bench: %s\n", error.c_str());
        return 1;
    }
    const std::string filled = cluster.sql(database, fillStatement(runs));
    if (!filled.empty()) {
        std::fprintf(stderr, "report bench: %s\n", filled.c_str());
        return 1;
    }
    bool ok = timeFigures(connection, runs);

    testsupport::ScratchFolder scratch("vlx-report-bench");
    const auto out = scratch.path() / "report.html";
    const std::string command = "LC_ALL=en_US.UTF-8 '" + update + "' report --server '" + connection +
                                "' --since 2027-01-01 --html '" + out.string() + "' </dev/null";
    const auto t0 = SteadyClock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(t0);
    std::error_code none;
    const auto bytes = std::filesystem::file_size(out, none);
    const bool programOk = status == 0 && !none && bytes > 0;
    std::printf("report_program: runs=%d bytes=%llu seconds=%.3f goal_max_s=%.0f %s\n", runs,
                static_cast<unsigned long long>(programOk ? bytes : 0), seconds, kGoalSeconds,
                seconds <= kGoalSeconds ? "ok" : "MISSED");
    if (!programOk) std::printf("report_program: FAILED exit status %d\n", status);
    return ok && programOk ? 0 : 1;
}
