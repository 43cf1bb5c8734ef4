// Figures of releases on a plant's server, against a throw-away PostgreSQL cluster on
// loopback (started here, stopped at the end), with stations simulated as followers in this
// process (each one connection with LISTEN, as a station holds it).
//
// publish_to_unit: the whole program. A station (vlx730-update --station --release-from-server,
// one virtual unit plugged in) that waits for its first release; from the start of the
// publish to the moment the station's run on the unit begins (its record's start), and to
// the unit's confirmed update as the bench sees its record (informative: the unit runs at
// 100 times its speed);
// 10 rounds (3 with --short), each a fresh station process. Goal: p95 at most 50 ms to the
// run's start (the station looks at the follower the moment its standing changes).
//
// publish_to_station: from the start of a publish (the package stored in one statement) to
// the moment a listening station holds the new release checked and cached, ready for its next
// unit; 20 publishes (5 with --short) of a 256 KiB image. A station waiting for a unit then
// starts it at once: the follower wakes it when its standing changes.
// Goal: p95 at most 2 s.
//
// followers_ready: from starting the followers to the moment all of them hold the release.
//
// pause_seen: 1 000 followers (--followers N; 100 with --short) of one release, each with its
// own connection and thread as a station holds them; from the pause's UPDATE to the moment
// every one of them stands stopped. Goal: at most 1 s. The server's max_connections is
// raised to take them and as many forwarders, and this process's open-file limit to its
// hard limit.
//
// idle_reads: table reads of those followers over 10 s (2 s with --short) while nothing
// changes. Goal: 0.
//
// server_idle: over the same seconds, the server's client backends (one per follower) and
// its other processes: memory summed and per backend (resident, proportional, private, from
// /proc/PID/smaps_rollup) and the CPU ticks they used (/proc/PID/stat); with the server's
// shared memory and max_connections.
//
// forwarders_idle: then as many history connections, a station's second one, each left as a
// forwarder leaves it (one record stored), measured over the same seconds.
//
// Output:  publish_to_unit: n=N p50_ms=A p95_ms=B max_ms=C confirmed_p50_ms=D goal_max_ms=50 ok|MISSED
//          publish_to_station: n=N p50_ms=A p95_ms=B max_ms=C goal_max_ms=2000 ok|MISSED
//          followers_ready: followers=N all_ms=T
//          pause_seen: followers=N all_ms=T goal_max_ms=1000 ok|MISSED
//          idle_reads: followers=N seconds=S reads=R goal=0 ok|MISSED
//          server_idle: backends=N seconds=S rss_kib_sum=A pss_kib_sum=B private_kib_sum=C
//                       rss_kib_per_backend=D pss_kib_per_backend=E private_kib_per_backend=F
//                       page_tables_kib_per_backend=P backend_ticks=G ticks_per_s=H other_processes=I other_pss_kib=J
//                       shared_memory=K max_connections=L
//          forwarders_idle: backends=N seconds=S pss_kib_sum=A private_kib_per_backend=B
//                       page_tables_kib_per_backend=C backend_ticks=D
// Exit status: 1 when a part could not run (no cluster, no minisign, a follower that never
// got there), 0 otherwise; a missed goal is printed, not failed.
#include "bench/BenchArguments.h"
#include "bench/BenchSupport.h"
#include "bench/ServerProcesses.h"
#include "bench/ShortMode.h"
#include "platform/UtcTime.h"
#include "sim/VirtualUnit.h"
#include "station/PlantHistory.h"
#include "station/ReleaseFollower.h"
#include "station/ReleaseServer.h"
#include "station/RunHistory.h"
#include "station/WorkerProcess.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double msSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

bool run(const std::string& command)
{
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// Waits (polling every millisecond, at most 10 s) until `done` says so.
template <typename F> bool waitFor(F done, int seconds = 10)
{
    const auto until = SteadyClock::now() + std::chrono::seconds(seconds);
    while (SteadyClock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

double p95Of(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(ms.size())))];
}

int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct UnitRound {
    double startMs = -1;       // publish to the run's start
    double confirmedMs = -1;   // publish to the confirmed update
};

// One station process on one virtual unit, waiting for a release of `plan`'s group: the
// release is published once it says it waits, then withdrawn once the unit is updated, so
// that the next round's station waits again.
std::optional<UnitRound> publishToUnit(const std::string& update, const std::string& connection, ReleaseServer& desk,
                                       const ReleaseFiles& files, const ReleasePlan& plan, const fs::path& keys,
                                       const fs::path& folder, int round, std::string& error)
{
    vlxsim::TestBed bed;
    bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
        u.serial = 0x00D00000u + static_cast<uint32_t>(round);
        u.version = "0.90";
        u.versionAfterRestart = "1.00";
    }));
    for (const auto& [name, value] : bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("VLX730_TIME_SCALE", "100", 1);
    ::setenv("XDG_STATE_HOME", (folder / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const fs::path history = folder / "history.db";
    auto station = WorkerProcess::start(update, {"--station", "--release-from-server", "--group", plan.groups.front(),
                                                 "--trusted-keys", keys.string(), "--history", history.string(),
                                                 "--history-server", connection, "--json"},
                                        error);
    if (!station) return std::nullopt;
    const auto stop = [&] {
        station->signal(SIGINT);
        for (int i = 0; i < 1000 && !station->reap(); ++i) {
            std::vector<std::string> rest;
            station->readOut(rest);
            station->readErr(rest);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    std::string said;
    const bool waits = waitFor([&] {
        std::vector<std::string> lines;
        station->readErr(lines);
        station->readOut(lines);
        for (const auto& line : lines) said += line + "\n";
        return said.find("waiting for a release") != std::string::npos;
    });
    if (!waits) {
        error = "the station did not wait for a release: " + said;
        stop();
        return std::nullopt;
    }
    const int64_t t0 = wallMs();
    const auto id = desk.publish(files, plan, "", 30'000, error);
    if (!id) {
        stop();
        return std::nullopt;
    }
    UnitRound result;
    const bool updated = waitFor([&] {
        std::vector<std::string> lines;
        station->readErr(lines);
        station->readOut(lines);
        bool missing = false;
        std::string why;
        const auto local = RunHistory::openExisting(history.string(), missing, why);
        const auto records = local ? local->list("", "", why) : std::nullopt;
        if (!records || records->empty()) return false;
        const RunRecord& r = records->front();
        const auto started = vlx::parseUtcMs(r.startedUtc);
        if (started) result.startMs = static_cast<double>(*started - t0);
        if (r.outcome == "running") return false;
        // Seen as it is written: the record's duration is in the unit's scaled time.
        result.confirmedMs = static_cast<double>(wallMs() - t0);
        return true;
    });
    const bool withdrawn = desk.change(*id, ReleaseAction::Withdraw, "", 10'000, error).has_value();
    stop();
    if (!updated || result.confirmedMs < 0) {
        error = "the unit was not updated with release " + std::to_string(*id);
        return std::nullopt;
    }
    if (!withdrawn) return std::nullopt;
    return result;
}

// One station's history connection as the forwarder leaves it between runs: connected,
// one record stored, idle. Nothing, with `error`, when that fails.
std::unique_ptr<PlantHistory> idleForwarder(const std::string& connection, int index, std::string& error)
{
    auto plant = PlantHistory::connect(connection, 10'000, error);
    if (!plant) return nullptr;
    RunRecord r;
    r.id = newRecordId();
    r.startedUtc = vlx::formatUtcMs(1'797'400'000'000 + int64_t{index} * 61'000);
    r.durationMs = 61'250;
    r.serial = std::to_string(0x00E00000 + index);
    r.port = 1;
    r.controlVersion = "1.00";
    r.imageSize = 1 << 20;
    r.imageSha256 = std::string(64, 'a');
    r.check = "no-advisory";
    r.host = "bench-host-" + std::to_string(index);
    std::vector<PlantHistory::Rejection> refused;
    if (!plant->store({r}, 10'000, refused, error)) return nullptr;
    if (!refused.empty()) {
        error = refused.front().why;
        return nullptr;
    }
    return plant;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_releases [--short] [--followers N]\n",
                                             {"--short"}, {"--followers"}))
        return *answer;
    const bool shortRun = bench::shortMode(argc, argv);
    bench::ensureUmockdevPreload(argv, "vlx_bench_releases");
    const std::string update = fs::path(argv[0]).parent_path().parent_path() / "ui/terminal/vlx730-update";
    const int unitRounds = shortRun ? 3 : 10;
    const int publishes = shortRun ? 5 : 20;
    int followers = shortRun ? 100 : 1000;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--followers") followers = std::atoi(argv[i + 1]);
    if (followers < 1) {
        std::fprintf(stderr, "release bench: --followers needs a count of at least 1\n");
        return 2;
    }
    // Each follower holds a socket and a wake-up descriptor of its own.
    rlimit openFiles{};
    if (::getrlimit(RLIMIT_NOFILE, &openFiles) == 0 && openFiles.rlim_cur < openFiles.rlim_max) {
        openFiles.rlim_cur = openFiles.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &openFiles);
    }
    const int idleSeconds = shortRun ? 2 : 10;

    testsupport::PostgresCluster cluster;
    // The followers, as many forwarders, the station processes and the bench's own
    // connections, with room.
    const int maxConnections = 2 * followers + 50;
    cluster.setServerOptions("-c max_connections=" + std::to_string(maxConnections));
    std::string error;
    if (!cluster.start(error)) {
        std::fprintf(stderr, "release bench: %s\n", error.c_str());
        return 1;
    }
    const std::string database = cluster.createDatabase();
    const std::string connection = cluster.connection(database);
    testsupport::ScratchFolder scratch("vlx-release-bench");
    const fs::path dir = scratch.path() / "pkg";
    fs::create_directories(dir);
    std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    std::string image(256 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(dir / "firm.bin", std::ios::binary) << image;
    fs::create_directories(scratch.path() / "keys");
    if (!run("minisign -G -W -p " + quoted(scratch.path() / "keys" / "k.pub") + " -s " + quoted(scratch.path() / "k.key")) ||
        !run("cd " + quoted(dir) + " && sha256sum UpDateMng.txt firm.bin > SHA256SUMS") ||
        !run("minisign -S -s " + quoted(scratch.path() / "k.key") + " -m " + quoted(dir / "SHA256SUMS"))) {
        std::fprintf(stderr, "release bench: cannot sign the package (minisign)\n");
        return 1;
    }
    const auto files = readReleaseFolder(dir, error);
    auto desk = ReleaseServer::connect(connection, 10'000, error);
    if (!files || !desk) {
        std::fprintf(stderr, "release bench: %s\n", error.c_str());
        return 1;
    }
    const auto keys = vlxtrust::loadTrustedKeys({scratch.path() / "keys"});
    const auto follower = [&](const std::string& group, int index) {
        ReleaseFollower::Settings s;
        s.connection = connection;
        s.group = group;
        s.host = "bench-host-" + std::to_string(index);
        s.cacheFolder = scratch.path() / ("cache-" + group + "-" + std::to_string(index));
        s.keys = keys;
        return std::make_unique<ReleaseFollower>(s, [index](const std::string& line) {
            if (std::getenv("VLX_BENCH_VERBOSE")) std::fprintf(stderr, "follower %d: %s\n", index, line.c_str());
        });
    };
    ReleasePlan plan;
    plan.groups = {"one"};

    // Publish to a station process waiting with its unit plugged in.
    {
        std::vector<double> start, confirmed;
        for (int i = 0; i < unitRounds; ++i) {
            const auto r = publishToUnit(update, connection, *desk, *files, plan, scratch.path() / "keys",
                                         scratch.path() / ("station-" + std::to_string(i)), i, error);
            if (!r) {
                std::fprintf(stderr, "release bench: publish to a unit: %s\n", error.c_str());
                return 1;
            }
            start.push_back(r->startMs);
            confirmed.push_back(r->confirmedMs);
        }
        const double p95 = p95Of(start);
        std::sort(start.begin(), start.end());
        std::sort(confirmed.begin(), confirmed.end());
        std::printf("publish_to_unit: n=%zu p50_ms=%.0f p95_ms=%.0f max_ms=%.0f confirmed_p50_ms=%.0f goal_max_ms=50 %s\n",
                    start.size(), start[start.size() / 2], p95, start.back(), confirmed[confirmed.size() / 2],
                    p95 <= 50 ? "ok" : "MISSED");
    }

    // Publish to a listening station.
    {
        auto station = follower("one", 0);
        station->start();
        std::vector<double> ms;
        for (int i = 0; i < publishes; ++i) {
            const auto t0 = SteadyClock::now();
            const auto id = desk->publish(*files, plan, "", 30'000, error);
            if (!id) {
                std::fprintf(stderr, "release bench: publish: %s\n", error.c_str());
                return 1;
            }
            if (!waitFor([&] {
                    const auto s = station->standing();
                    return s.state == ReleaseFollower::Standing::State::Ready && s.releaseId == *id;
                })) {
                std::fprintf(stderr, "release bench: the station did not take release %lld\n", static_cast<long long>(*id));
                return 1;
            }
            ms.push_back(msSince(t0));
        }
        const double p95 = p95Of(ms);
        std::sort(ms.begin(), ms.end());
        std::printf("publish_to_station: n=%zu p50_ms=%.0f p95_ms=%.0f max_ms=%.0f goal_max_ms=2000 %s\n", ms.size(),
                    ms[ms.size() / 2], p95, ms.back(), p95 <= 2000 ? "ok" : "MISSED");
    }

    // Many listening stations see a pause. They share the server's role here, and with it the
    // group the first registration gave it.
    plan.groups = {"one"};
    const auto id = desk->publish(*files, plan, "", 30'000, error);
    if (!id) {
        std::fprintf(stderr, "release bench: publish: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<ReleaseFollower>> stations;
    const auto startAll = SteadyClock::now();
    for (int i = 0; i < followers; ++i) {
        stations.push_back(follower("one", i + 1));
        stations.back()->start();
    }
    const auto allIn = [&](ReleaseFollower::Standing::State state) {
        return std::all_of(stations.begin(), stations.end(), [&](const auto& s) { return s->standing().state == state; });
    };
    // A thousand connections open with a password exchange each: given more than 10 s.
    if (!waitFor([&] { return allIn(ReleaseFollower::Standing::State::Ready); }, 120)) {
        std::fprintf(stderr, "release bench: not every follower took the release\n");
        return 1;
    }
    std::printf("followers_ready: followers=%d all_ms=%.0f\n", followers, msSince(startAll));
    const auto t0 = SteadyClock::now();
    if (!desk->change(*id, ReleaseAction::Pause, "", 10'000, error)) {
        std::fprintf(stderr, "release bench: pause: %s\n", error.c_str());
        return 1;
    }
    if (!waitFor([&] { return allIn(ReleaseFollower::Standing::State::Stopped); })) {
        int stopped = 0;
        for (const auto& s : stations) stopped += s->standing().state == ReleaseFollower::Standing::State::Stopped;
        std::fprintf(stderr, "release bench: %d of %d followers saw the pause\n", stopped, followers);
        return 1;
    }
    const double allMs = msSince(t0);
    std::printf("pause_seen: followers=%d all_ms=%.0f goal_max_ms=1000 %s\n", followers, allMs,
                allMs <= 1000 ? "ok" : "MISSED");

    // Nothing changes: nothing is read.
    const auto reads = [&] {
        uint64_t n = 0;
        for (const auto& s : stations) n += s->tableReads();
        return n;
    };
    const auto pidsWhere = [&](const std::string& condition) {
        return bench::pidsOf(cluster.sql(
            database, "SELECT string_agg(pid::text, ' ') FROM pg_stat_activity WHERE pid <> pg_backend_pid() AND " + condition));
    };
    // The followers' backends are the client backends of their database but the desk's; the
    // station processes of the first parts are gone by now.
    const auto deskPid = desk->connection().query("SELECT pg_backend_pid()", {}, 10'000, error);
    if (!deskPid || deskPid->empty() || !deskPid->front().front()) {
        std::fprintf(stderr, "release bench: the desk's backend: %s\n", error.c_str());
        return 1;
    }
    const std::string clientBackends =
        "backend_type = 'client backend' AND datname = current_database() AND pid <> " + *deskPid->front().front();
    const auto backends = pidsWhere(clientBackends);
    // Each station's second connection, for its history, opened by a few threads at once.
    std::vector<std::unique_ptr<PlantHistory>> forwarders(static_cast<size_t>(followers));
    {
        std::atomic<int> next{0};
        std::mutex failure;
        std::string forwarderError;
        std::vector<std::thread> openers;
        for (int t = 0; t < 8; ++t)
            openers.emplace_back([&] {
                for (int i = next++; i < followers; i = next++) {
                    std::string why;
                    forwarders[static_cast<size_t>(i)] = idleForwarder(connection, i, why);
                    if (!forwarders[static_cast<size_t>(i)]) {
                        const std::lock_guard lock(failure);
                        forwarderError = why;
                    }
                }
            });
        for (auto& t : openers) t.join();
        if (!forwarderError.empty()) {
            std::fprintf(stderr, "release bench: a forwarder's connection: %s\n", forwarderError.c_str());
            return 1;
        }
    }
    std::vector<pid_t> forwarderBackends;
    for (const pid_t pid : pidsWhere(clientBackends))
        if (std::find(backends.begin(), backends.end(), pid) == backends.end()) forwarderBackends.push_back(pid);
    const auto others = pidsWhere("backend_type <> 'client backend'");
    size_t counted = 0, othersCounted = 0, forwardersCounted = 0;
    const uint64_t before = reads();
    const auto costBefore = bench::sumOfCosts(backends, counted);
    const auto forwardersBefore = bench::sumOfCosts(forwarderBackends, forwardersCounted);
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const uint64_t idle = reads() - before;
    const auto costAfter = bench::sumOfCosts(backends, counted);
    const auto othersCost = bench::sumOfCosts(others, othersCounted);
    const auto forwardersCost = bench::sumOfCosts(forwarderBackends, forwardersCounted);
    std::printf("idle_reads: followers=%d seconds=%d reads=%llu goal=0 %s\n", followers, idleSeconds,
                static_cast<unsigned long long>(idle), idle == 0 ? "ok" : "MISSED");
    if (counted == 0 || forwardersCounted == 0) {
        std::fprintf(stderr, "release bench: cannot read the server's backends in /proc\n");
        return 1;
    }
    const auto per = [](uint64_t kib, size_t n) { return static_cast<double>(kib) / static_cast<double>(n); };
    const uint64_t ticks = costAfter.ticks - std::min(costAfter.ticks, costBefore.ticks);
    const uint64_t forwarderTicks = forwardersCost.ticks - std::min(forwardersCost.ticks, forwardersBefore.ticks);
    std::printf("server_idle: backends=%zu seconds=%d rss_kib_sum=%llu pss_kib_sum=%llu private_kib_sum=%llu "
                "rss_kib_per_backend=%.0f pss_kib_per_backend=%.0f private_kib_per_backend=%.0f page_tables_kib_per_backend=%.0f backend_ticks=%llu "
                "ticks_per_s=%.2f other_processes=%zu other_pss_kib=%llu shared_memory=%s max_connections=%d\n",
                counted, idleSeconds, static_cast<unsigned long long>(costAfter.rssKiB),
                static_cast<unsigned long long>(costAfter.pssKiB), static_cast<unsigned long long>(costAfter.privateKiB),
                per(costAfter.rssKiB, counted), per(costAfter.pssKiB, counted), per(costAfter.privateKiB, counted),
                per(costAfter.pageTablesKiB, counted),
                static_cast<unsigned long long>(ticks), static_cast<double>(ticks) / idleSeconds, othersCounted,
                static_cast<unsigned long long>(othersCost.pssKiB),
                cluster.sql(database, "SELECT current_setting('shared_memory_size')").c_str(), maxConnections);
    std::printf("forwarders_idle: backends=%zu seconds=%d pss_kib_sum=%llu private_kib_per_backend=%.0f "
                "page_tables_kib_per_backend=%.0f backend_ticks=%llu\n",
                forwardersCounted, idleSeconds, static_cast<unsigned long long>(forwardersCost.pssKiB),
                per(forwardersCost.privateKiB, forwardersCounted), per(forwardersCost.pageTablesKiB, forwardersCounted),
                static_cast<unsigned long long>(forwarderTicks));
    return 0;
}
