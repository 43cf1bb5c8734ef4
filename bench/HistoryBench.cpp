// Figures of forwarding the history to a plant's server, against a throw-away PostgreSQL
// cluster on loopback (started here, stopped at the end).
//
// forward: a spool of 10 000 records sent by HistoryForwarder (batches of 500, one
// transaction each) to the local server; records per second. Goal: at least 2 000.
//
// forward_one_rejected: the same with one record among the 10 000 that the server refuses
// (a date its type rejects): its batch is sent again record by record, the record is set
// aside, the others are stored. Goal: at least 2 000 records per second.
//
// rejected_waiting: what forwarding adds to a run while the spool holds only that rejected
// record: the call made at the run's end. Goal: 0 (it neither connects nor sends).
//
// unreachable: what forwarding adds to a run when the server cannot be reached, measured as
// the run calls it (a budget of 2 s): the first call, and a second call right after it,
// which the back-off answers at once. Two kinds of server: a loopback port where nothing
// listens (refused at once), and an address whose packets are dropped silently, made in a
// network namespace of its own (unshare -rn, a dummy or veth interface with a neighbour
// that never answers), and a host name (in the string, and from PGHOST) whose name server
// is such an address. Goal: the first call at most 2 s (plus a little), the second 0.
//
// unreachable_gone: the same first and second call when the server goes away while the
// forwarder holds its connection (a record sent before it stops). Goal: the first call at
// most 2 s (plus a little), the second 0.
//
// silent_server: connecting, with a timeout of 0.5 s, to a server that takes the connection
// and then says nothing (hung, or a firewall that lets the handshake through). Goal: the
// timeout and no more, at most 1 s.
//
// Output:  forward: records=N seconds=S rate=R goal=2000 ok|MISSED
//          forward_one_rejected: records=N rejected=1 seconds=S rate=R goal=2000 ok|MISSED
//          rejected_waiting: delay_ms=D goal_max_ms=50 ok|MISSED
//          unreachable_gone: first_ms=F second_ms=S goal_max_ms=2100 ok|MISSED
//          unreachable_closed_port: first_ms=F second_ms=S goal_max_ms=2100 ok|MISSED
//          unreachable_dropped: first_ms=F second_ms=S goal_max_ms=2100 ok|MISSED
//          unreachable_silent_dns: first_ms=F second_ms=S goal_max_ms=2100 ok|MISSED
//          unreachable_silent_dns_pghost: first_ms=F second_ms=S goal_max_ms=2100 ok|MISSED
//          silent_server: connect_ms=C timeout_ms=500 goal_max_ms=1000 ok|MISSED
// --short: a spool of 1 000 records; everything else as above (a few seconds in all).
// Exit status: 1 when a part could not run or its result is wrong (records lost or stored
// twice, a server that cannot be reached not reported as such), 0 otherwise; a missed goal is
// printed, not failed.
#include "bench/BenchArguments.h"
#include "bench/ShortMode.h"
#include "platform/UniqueFd.h"
#include "platform/UtcTime.h"
#include "station/HistoryForwarder.h"
#include "station/PlantHistory.h"
#include "station/RunHistory.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr double kRateGoal = 2000;
constexpr double kDelayGoalMs = 2100;   // the 2 s bound and the time to give up on it
constexpr double kBackoffGoalMs = 50;   // "0": the call returns at once
constexpr int kSilentTimeoutMs = 500;
constexpr double kSilentGoalMs = 1000;
constexpr char kDroppedAddress[] = "10.77.0.2";

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
}

RunRecord sampleRecord(int i)
{
    RunRecord r;
    r.startedUtc = vlx::formatUtcMs(1'797'400'000'000 + int64_t{i} * 61'000);
    r.durationMs = 61'250;
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", 0x12AB4 + i);
    r.serial = serial;
    r.port = 1;
    r.controlVersion = "1.00";
    r.imageSize = 1 << 20;
    r.imageSha256 = std::string(64, 'a');
    r.status = i % 10 ? 0 : -12;
    r.advisory = false;
    r.check = "no-advisory";
    r.host = "bench-1";
    return r;
}

// Times a first forwarding call and a second right after it, both meeting a server that
// cannot be reached; true when both kept the record in the spool and said why.
bool unreachableCalls(const char* label, HistoryForwarder& forwarder)
{
    auto t0 = SteadyClock::now();
    const auto first = forwarder.forwardPending(2000);
    const double firstMs = msSince(t0);
    t0 = SteadyClock::now();
    const auto second = forwarder.forwardPending(2000);
    const double secondMs = msSince(t0);
    const bool spooled = first.spooledWhy && second.spooledWhy;
    const bool inTime = firstMs <= kDelayGoalMs && secondMs <= kBackoffGoalMs;
    std::printf("%s: first_ms=%.0f second_ms=%.1f goal_max_ms=%.0f %s\n", label, firstMs, secondMs, kDelayGoalMs,
                inTime ? "ok" : "MISSED");
    std::printf("%s: why=%s\n", label, first.spooledWhy.value_or("(sent?)").c_str());
    if (!spooled) std::printf("%s: FAILED the record was not kept in the spool\n", label);
    return spooled;
}

// First and second forwarding call against a server that cannot be reached; true when both
// kept the record in the spool and said why.
bool unreachable(const char* label, const std::string& connection, testsupport::ScratchFolder& dir)
{
    std::string error;
    auto spool = RunHistory::open((dir.path() / (std::string(label) + ".db")).string(), error);
    RunRecord r = sampleRecord(0);
    if (!spool || !spool->append(r, error)) {
        std::printf("%s: spool failed: %s\n", label, error.c_str());
        return false;
    }
    HistoryForwarder::Settings settings;
    settings.connection = connection;
    HistoryForwarder forwarder(*spool, settings);
    return unreachableCalls(label, forwarder);
}

// The server stops while the forwarder holds a connection to it: the forwarder then meets
// it gone, as a station whose server went down between two runs does.
bool unreachableGone(testsupport::PostgresCluster& cluster, const std::string& connection,
                     testsupport::ScratchFolder& dir)
{
    const char* label = "unreachable_gone";
    std::string error;
    auto spool = RunHistory::open((dir.path() / "gone.db").string(), error);
    RunRecord sent = sampleRecord(0);
    if (!spool || !spool->append(sent, error)) {
        std::printf("%s: spool failed: %s\n", label, error.c_str());
        return false;
    }
    HistoryForwarder::Settings settings;
    settings.connection = connection;
    HistoryForwarder forwarder(*spool, settings);
    if (forwarder.forwardPending(5000).sent != 1) {
        std::printf("%s: FAILED the first record was not sent\n", label);
        return false;
    }
    cluster.stop();
    RunRecord r = sampleRecord(1);
    if (!spool->append(r, error)) {
        std::printf("%s: spool failed: %s\n", label, error.c_str());
        return false;
    }
    return unreachableCalls(label, forwarder);
}

// A loopback port that takes the connection and never says a word.
bool silentServer()
{
    vlx::UniqueFd listenerFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int listener = listenerFd.get();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::printf("silent_server: could not listen on loopback\n");
        return false;
    }
    const std::string connection =
        "host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " dbname=plant user=x sslmode=disable";
    std::string error;
    const auto t0 = SteadyClock::now();
    const bool connected = PlantHistory::connect(connection, kSilentTimeoutMs, error) != nullptr;
    const double ms = msSince(t0);
    listenerFd.reset();
    std::printf("silent_server: connect_ms=%.0f timeout_ms=%d goal_max_ms=%.0f %s\n", ms, kSilentTimeoutMs,
                kSilentGoalMs, ms <= kSilentGoalMs ? "ok" : "MISSED");
    if (connected) std::printf("silent_server: FAILED a server that says nothing counted as connected\n");
    return !connected;
}

// Runs this program again in a network namespace of its own, where kDroppedAddress is a
// neighbour that never answers: what is sent to it is dropped without a word.
bool unreachableDropped(const char* self)
{
    const std::string setup =
        "ip link set lo up &&"
        " { ip link add d0 type dummy 2>/dev/null && ip addr add 10.77.0.1/24 dev d0 && ip link set d0 up ||"
        "   { ip link add d0 type veth peer name d1 && ip addr add 10.77.0.1/24 dev d0 && ip link set d0 up &&"
        "     ip link set d1 up; }; } &&"
        " ip neigh replace 10.77.0.2 lladdr 02:00:00:00:00:02 dev d0 &&"
        // The name server is that address too: a host name's lookup gets no answer either.
        " echo nameserver 10.77.0.2 > \"$1/resolv.conf\" && mount --bind \"$1/resolv.conf\" /etc/resolv.conf";
    testsupport::ScratchFolder folder("vlx-bench-ns");
    const std::string command =
        "unshare -rnm sh -c '" + setup + " && exec \"$0\" --dropped' " + self + " " + folder.path().string();
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    if (status != 0) std::printf("unreachable_dropped: could not make the namespace (unshare -rn, ip): status %d\n", status);
    return status == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, "usage: vlx_bench_history [--short | --dropped]\n",
                                             {"--short", "--dropped"}))
        return *answer;
    testsupport::ScratchFolder dir("vlx-bench-history");
    const int records = bench::shortMode(argc, argv) ? 1'000 : 10'000;
    if (argc > 1 && std::strcmp(argv[1], "--dropped") == 0) {
        const bool address = unreachable("unreachable_dropped", std::string("host=") + kDroppedAddress +
                                                                    " dbname=plant user=station", dir);
        const bool name = unreachable("unreachable_silent_dns", "host=history.plant.example dbname=plant user=station", dir);
        // The same name from the environment rather than the string: bounded alike.
        ::setenv("PGHOST", "history.plant.example", 1);
        const bool fromEnvironment = unreachable("unreachable_silent_dns_pghost", "dbname=plant user=station", dir);
        ::unsetenv("PGHOST");
        return address && name && fromEnvironment ? 0 : 1;
    }

    testsupport::PostgresCluster cluster;
    std::string error;
    if (!cluster.start(error)) {
        std::printf("forward: no PostgreSQL cluster: %s\n", error.c_str());
        return 1;
    }
    const std::string database = cluster.createDatabase();
    bool ok = true;

    auto spool = RunHistory::open((dir.path() / "spool.db").string(), error);
    if (!spool) {
        std::printf("forward: %s\n", error.c_str());
        return 1;
    }
    {
        // The spool is filled in one go, outside the figure.
        for (int i = 0; i < records; ++i) {
            RunRecord r = sampleRecord(i);
            if (!spool->append(r, error)) {
                std::printf("forward: %s\n", error.c_str());
                return 1;
            }
        }
        HistoryForwarder::Settings settings;
        settings.connection = cluster.connection(database);
        HistoryForwarder forwarder(*spool, settings);
        const auto t0 = SteadyClock::now();
        const auto result = forwarder.forwardPending(INT_MAX);
        const double seconds = msSince(t0) / 1000.0;
        const double rate = result.sent / seconds;
        const bool stored = cluster.sql(database, "SELECT count(*) FROM vlx730.runs") == std::to_string(records);
        const bool forwarded = result.sent == records && result.unsent == 0 && stored;
        std::printf("forward: records=%d seconds=%.2f rate=%.0f goal=%.0f %s\n", result.sent, seconds, rate, kRateGoal,
                    rate >= kRateGoal ? "ok" : "MISSED");
        if (!forwarded)
            std::printf("forward: FAILED sent=%d unsent=%ld stored_on_server=%s\n", result.sent, static_cast<long>(result.unsent),
                        stored ? "all" : "not all");
        ok = ok && forwarded;
    }

    {
        const std::string rejectDatabase = cluster.createDatabase();
        auto rejectSpool = RunHistory::open((dir.path() / "spool-rejected.db").string(), error);
        if (!rejectSpool) {
            std::printf("forward_one_rejected: %s\n", error.c_str());
            return 1;
        }
        for (int i = 0; i < records; ++i) {
            RunRecord r = sampleRecord(i);
            // The spool checks the form of the date only; the server's type refuses it.
            if (i == records / 2) r.startedUtc = "2026-02-30T06:00:00.000Z";
            if (!rejectSpool->append(r, error)) {
                std::printf("forward_one_rejected: %s\n", error.c_str());
                return 1;
            }
        }
        HistoryForwarder::Settings settings;
        settings.connection = cluster.connection(rejectDatabase);
        HistoryForwarder forwarder(*rejectSpool, settings);
        auto t0 = SteadyClock::now();
        const auto result = forwarder.forwardPending(INT_MAX);
        const double seconds = msSince(t0) / 1000.0;
        const double rate = (result.sent + result.rejected) / seconds;
        const bool stored = cluster.sql(rejectDatabase, "SELECT count(*) FROM vlx730.runs") == std::to_string(records - 1);
        const bool rejectedOne = result.sent == records - 1 && result.rejected == 1 && result.unsent == 0 && stored;
        std::printf("forward_one_rejected: records=%d rejected=%d seconds=%.2f rate=%.0f goal=%.0f %s\n", result.sent,
                    result.rejected, seconds, rate, kRateGoal, rate >= kRateGoal ? "ok" : "MISSED");
        if (!rejectedOne)
            std::printf("forward_one_rejected: FAILED sent=%d rejected=%d unsent=%ld stored_on_server=%s\n", result.sent,
                        result.rejected, static_cast<long>(result.unsent), stored ? "all" : "not all");
        ok = ok && rejectedOne;

        // A fresh forwarder, as a new run's station has: nothing waits but the rejected record.
        HistoryForwarder atRunEnd(*rejectSpool, settings);
        t0 = SteadyClock::now();
        const auto idle = atRunEnd.forwardPending(2000);
        const double delayMs = msSince(t0);
        const bool idleOk = idle.sent == 0 && idle.rejected == 0 && !idle.spooledWhy;
        std::printf("rejected_waiting: delay_ms=%.2f goal_max_ms=%.0f %s\n", delayMs, kBackoffGoalMs,
                    delayMs <= kBackoffGoalMs ? "ok" : "MISSED");
        if (!idleOk) std::printf("rejected_waiting: FAILED the rejected record was sent again\n");
        ok = ok && idleOk;
    }

    // A loopback port with nothing behind it: the server's own port once it is stopped.
    const std::string closedPort = cluster.connection(database);
    ok = unreachableGone(cluster, closedPort, dir) && ok;
    ok = unreachable("unreachable_closed_port", closedPort, dir) && ok;
    ok = silentServer() && ok;
    ok = unreachableDropped(argv[0]) && ok;
    return ok ? 0 : 1;
}
