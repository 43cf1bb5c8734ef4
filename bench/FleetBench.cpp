// Figures of `vlx730-update fleet` against a plant's server with 100 000 units, on a
// throw-away PostgreSQL cluster on loopback (started here, stopped at the end).
//
// The server holds 100 000 units as a plant has them after some weeks: each unit's
// confirmed run of 1.00 (release 4); every fifth unit a later confirmed run of 1.10
// (release 5); every seventh a later run of 1.10 that failed; every 50th unit only a
// refused run (never confirmed).
//
// fleet: PlantHistory::fleet, the whole listing (every unit); the best of 3, each on a
// connection of its own. Goal: at most 2 s.
// fleet_not_on: the same with --not-on 1.10. Goal: at most 2 s.
// fleet_program: `vlx730-update fleet --server URL --csv` as a user runs it, output to a
// file: the program's start, the connection and the listing. Goal: at most 2 s.
// plan: EXPLAIN ANALYZE of the listing's statement, as the server ran it.
//
// Output:  fleet: units=N rows=R seconds=S goal_max_s=2 ok|MISSED
//          fleet_not_on: units=N rows=R seconds=S goal_max_s=2 ok|MISSED
//          fleet_program: units=N lines=L seconds=S goal_max_s=2 ok|MISSED
//          plan: <lines of EXPLAIN>
// --short: 10 000 units; everything else as above.
// Exit status: 1 when a part could not run or its result is wrong (a unit missing or
// listed twice, a unit on the wrong version), 0 otherwise; a missed goal is printed, not
// failed.
#include "bench/BenchArguments.h"
#include "bench/ShortMode.h"
#include "station/PlantHistory.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr double kGoalSeconds = 2.0;
constexpr int kTimeoutMs = 60'000;

using SteadyClock = std::chrono::steady_clock;

double secondsSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double>(SteadyClock::now() - t0).count();
}

// The plant's runs, made on the server itself (one statement a kind of run). The serials are
// the units' 8 hex digits; ids are made from the unit's number and the kind of run.
std::string fillStatement(int units)
{
    const std::string n = std::to_string(units);
    const auto runs = [&](const char* kind, const char* which, const char* version, const char* outcome,
                          const char* release, const char* offset) {
        return std::string("INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version,"
                           " image_size, image_sha256, status, advisory, host, outcome, attempt, release_id)"
                           " SELECT ('00000000-0000-4000-8" + std::string(kind) + "00-' || lpad(to_hex(i), 12, '0'))::uuid,"
                           " timestamptz '2027-01-01 00:00:00+00' + make_interval(secs => i) + interval '" + offset + "',"
                           " 21000, upper(lpad(to_hex(i), 8, '0')), 1, '" + version + "', 32768,"
                           " repeat('" + std::string(kind) + "', 64), CASE WHEN '" + outcome + "' = 'confirmed' THEN 0"
                           " WHEN '" + outcome + "' = 'refused' THEN NULL ELSE 12 END, false,"
                           " 'bench-' || (i % 8), '" + outcome + "', 1, " + release +
                           " FROM generate_series(1, " + n + ") AS i WHERE " + which + ";");
    };
    return "ALTER TABLE vlx730.runs ADD COLUMN IF NOT EXISTS release_id bigint;" +
           runs("a", "i % 50 <> 0", "1.00", "confirmed", "4", "0 days") +
           runs("b", "i % 5 = 0 AND i % 50 <> 0", "1.10", "confirmed", "5", "7 days") +
           runs("c", "i % 7 = 0 AND i % 50 <> 0", "1.10", "not-confirmed", "5", "14 days") +
           runs("d", "i % 50 = 0", "1.10", "refused", "NULL", "14 days") + "ANALYZE vlx730.runs;";
}

// Whether the listing is right: every unit once, in order, each on the version its runs say.
bool rightFleet(const std::vector<FleetUnit>& units, int count, bool notOn110)
{
    size_t at = 0;
    for (int i = 1; i <= count; ++i) {
        const bool never = i % 50 == 0;
        const std::string version = never ? "" : i % 5 == 0 ? "1.10" : "1.00";
        if (notOn110 && version == "1.10") continue;
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08X", i);
        if (at >= units.size()) return false;
        const FleetUnit& u = units[at++];
        if (u.serial != serial || u.confirmed == never || u.controlVersion != version) {
            std::printf("fleet: FAILED unit %s listed as %s %s\n", serial, u.serial.c_str(), u.controlVersion.c_str());
            return false;
        }
    }
    return at == units.size();
}

// The best of 3 listings, each on a new connection as a user's command makes.
bool timeFleet(const char* name, const std::string& connection, const FleetFilter& filter, int units)
{
    double best = 1e9;
    size_t rows = 0;
    for (int round = 0; round < 3; ++round) {
        std::string error;
        const auto t0 = SteadyClock::now();
        auto plant = PlantHistory::connect(connection, kTimeoutMs, error, PlantHistory::Purpose::Read);
        const auto listed = plant ? plant->fleet(filter, kTimeoutMs, error) : std::nullopt;
        const double seconds = secondsSince(t0);
        if (!listed) {
            std::printf("%s: FAILED %s\n", name, error.c_str());
            return false;
        }
        if (!rightFleet(*listed, units, !filter.notOnVersion.empty())) return false;
        rows = listed->size();
        best = std::min(best, seconds);
    }
    std::printf("%s: units=%d rows=%zu seconds=%.3f goal_max_s=%.0f %s\n", name, units, rows, best, kGoalSeconds,
                best <= kGoalSeconds ? "ok" : "MISSED");
    return true;
}

// The statement's plan as the server ran it, one line each.
bool printPlan(const std::string& connection)
{
    PGconn* c = PQconnectdb(connection.c_str());
    PGresult* r = PQexec(c, ("PREPARE fleet(text, bigint) AS " + fleetStatement(true)).c_str());
    const bool prepared = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    r = prepared ? PQexec(c, "EXPLAIN (ANALYZE, COSTS OFF) EXECUTE fleet(NULL, NULL)") : nullptr;
    const bool explained = r && PQresultStatus(r) == PGRES_TUPLES_OK;
    if (!explained) std::printf("plan: FAILED %s\n", PQerrorMessage(c));
    for (int i = 0; explained && i < PQntuples(r); ++i) std::printf("plan: %s\n", PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return explained;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_fleet [--short]\n", {"--short"}))
        return *answer;
    const int units = bench::shortMode(argc, argv) ? 10'000 : 100'000;
    const std::string update =
        (std::filesystem::path(argv[0]).parent_path().parent_path() / "ui/terminal/vlx730-update").string();

    testsupport::PostgresCluster cluster;
    std::string error;
    if (!cluster.start(error)) {
        std::fprintf(stderr, "fleet bench: %s\n", error.c_str());
        return 1;
    }
    const std::string database = cluster.createDatabase();
    const std::string connection = cluster.connection(database);
    if (!PlantHistory::connect(connection, kTimeoutMs, error)) {
        std::fprintf(stderr, "fleet bench: %s\n", error.c_str());
        return 1;
    }
    const std::string filled = cluster.sql(database, fillStatement(units));
    if (!filled.empty()) {
        std::fprintf(stderr, "fleet bench: %s\n", filled.c_str());
        return 1;
    }
    std::printf("runs: %s for %d units\n", cluster.sql(database, "SELECT count(*) FROM vlx730.runs").c_str(), units);

    bool ok = timeFleet("fleet", connection, {}, units);
    ok = timeFleet("fleet_not_on", connection, {"1.10", std::nullopt}, units) && ok;

    testsupport::ScratchFolder scratch("vlx-fleet-bench");
    const std::string out = (scratch.path() / "fleet.csv").string();
    const std::string command = "env -u VLX730_HISTORY_SERVER '" + update + "' fleet --csv --server '" + connection +
                                "' >'" + out + "' </dev/null";
    const auto t0 = SteadyClock::now();
    const int status = std::system(command.c_str());
    const double seconds = secondsSince(t0);
    std::ifstream csv(out);
    size_t lines = 0;
    for (std::string line; std::getline(csv, line);) ++lines;
    // A header and one line a unit.
    const bool programOk = status == 0 && lines == static_cast<size_t>(units) + 1;
    std::printf("fleet_program: units=%d lines=%zu seconds=%.3f goal_max_s=%.0f %s\n", units, lines, seconds,
                kGoalSeconds, seconds <= kGoalSeconds ? "ok" : "MISSED");
    if (!programOk) std::printf("fleet_program: FAILED exit status %d\n", status);
    ok = programOk && ok;
    ok = printPlan(connection) && ok;
    return ok ? 0 : 1;
}
