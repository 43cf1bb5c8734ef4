// Figures of releases on a plant's server, against a throw-away PostgreSQL cluster on
// loopback (started here, stopped at the end), with stations simulated as followers in this
// process (each one connection with LISTEN, as a station holds it).
//
// publish_to_station: from the start of a publish (the package stored in one statement) to
// the moment a listening station holds the new release checked and cached, ready for its next
// unit; 20 publishes (5 with --short) of a 256 KiB image. A station waiting for a unit then
// starts it at its next look (at once on a unit's arrival, within 1 s while it was stopped).
// Goal: p95 at most 2 s.
//
// pause_seen_by_50: 50 followers (10 with --short) of one release; from the pause's UPDATE to
// the moment every one of them stands stopped. Goal: at most 1 s.
//
// idle_reads: table reads of those followers over 10 s (2 s with --short) while nothing
// changes. Goal: 0.
//
// Output:  publish_to_station: n=N p50_ms=A p95_ms=B max_ms=C goal_max_ms=2000 ok|MISSED
//          pause_seen_by_50: followers=N all_ms=T goal_max_ms=1000 ok|MISSED
//          idle_reads: followers=N seconds=S reads=R goal=0 ok|MISSED
// Exit status: 1 when a part could not run (no cluster, no minisign, a follower that never
// got there), 0 otherwise; a missed goal is printed, not failed.
#include "bench/ShortMode.h"
#include "station/ReleaseFollower.h"
#include "station/ReleaseServer.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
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
template <typename F> bool waitFor(F done)
{
    const auto until = SteadyClock::now() + std::chrono::seconds(10);
    while (SteadyClock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const bool shortRun = bench::shortMode(argc, argv);
    const int publishes = shortRun ? 5 : 20;
    const int followers = shortRun ? 10 : 50;
    const int idleSeconds = shortRun ? 2 : 10;

    testsupport::PostgresCluster cluster;
    std::string error;
    if (!cluster.start(error)) {
        std::fprintf(stderr, "release bench: %s\n", error.c_str());
        return 1;
    }
    const std::string connection = cluster.connection(cluster.createDatabase());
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

    // Publish to a listening station.
    plan.groups = {"one"};
    {
        auto station = follower("one", 0);
        station->start();
        std::vector<double> ms;
        for (int i = 0; i < publishes; ++i) {
            const auto t0 = SteadyClock::now();
            const auto id = desk->publish(*files, plan, 30'000, error);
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
        std::sort(ms.begin(), ms.end());
        const double p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(0.95 * static_cast<double>(ms.size())))];
        std::printf("publish_to_station: n=%zu p50_ms=%.0f p95_ms=%.0f max_ms=%.0f goal_max_ms=2000 %s\n", ms.size(),
                    ms[ms.size() / 2], p95, ms.back(), p95 <= 2000 ? "ok" : "MISSED");
    }

    // Many listening stations see a pause. They share the server's role here, and with it the
    // group the first registration gave it.
    plan.groups = {"one"};
    const auto id = desk->publish(*files, plan, 30'000, error);
    if (!id) {
        std::fprintf(stderr, "release bench: publish: %s\n", error.c_str());
        return 1;
    }
    std::vector<std::unique_ptr<ReleaseFollower>> stations;
    for (int i = 0; i < followers; ++i) {
        stations.push_back(follower("one", i + 1));
        stations.back()->start();
    }
    const auto allIn = [&](ReleaseFollower::Standing::State state) {
        return std::all_of(stations.begin(), stations.end(), [&](const auto& s) { return s->standing().state == state; });
    };
    if (!waitFor([&] { return allIn(ReleaseFollower::Standing::State::Ready); })) {
        std::fprintf(stderr, "release bench: not every follower took the release\n");
        return 1;
    }
    const auto t0 = SteadyClock::now();
    if (!desk->change(*id, ReleaseAction::Pause, 10'000, error)) {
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
    std::printf("pause_seen_by_50: followers=%d all_ms=%.0f goal_max_ms=1000 %s\n", followers, allMs,
                allMs <= 1000 ? "ok" : "MISSED");

    // Nothing changes: nothing is read.
    const auto reads = [&] {
        uint64_t n = 0;
        for (const auto& s : stations) n += s->tableReads();
        return n;
    };
    const uint64_t before = reads();
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const uint64_t idle = reads() - before;
    std::printf("idle_reads: followers=%d seconds=%d reads=%llu goal=0 %s\n", followers, idleSeconds,
                static_cast<unsigned long long>(idle), idle == 0 ? "ok" : "MISSED");
    return 0;
}
