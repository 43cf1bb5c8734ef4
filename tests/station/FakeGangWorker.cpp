// The gang supervisor test's stand-in worker: it reads the command line the supervisor gives
// it with the worker protocol's parser and writes its events and its --json line with the
// protocol's writers, so that it speaks the protocol the real worker speaks. What it does
// depends on the serial number it is given. Records it names come from the environment
// (HANG_RECORD, DONE_RECORD, DOWNGRADE_RECORD), which the test sets.
#include "platform/Clock.h"
#include "station/WorkerArgs.h"
#include "station/WorkerEvent.h"
#include "station/WorkerReport.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

WorkerArgs g_args;

std::optional<std::string> envRecord(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void event(WorkerEventKind kind, auto&& fill)
{
    WorkerEvent e;
    e.kind = kind;
    e.timeMs = vlx::clock().wallMs();
    e.serial = g_args.serial;
    e.slot = g_args.slot;
    fill(e);
    std::fprintf(stderr, "%s\n", writeWorkerEvent(e).c_str());
    std::fflush(stderr);
}

void discovery(int32_t port, std::optional<std::string> record = std::nullopt)
{
    event(WorkerEventKind::Discovery, [&](WorkerEvent& e) {
        e.port = port;
        e.record = std::move(record);
    });
}

void confirmedResult()
{
    event(WorkerEventKind::Result, [](WorkerEvent& e) {
        e.exitStatus = 0;
        e.outcome = WorkerOutcome::Confirmed;
        e.status = 0;
    });
}

void report(int32_t port, std::optional<int32_t> status, std::optional<std::string> reason = std::nullopt,
            std::optional<std::string> record = std::nullopt, std::vector<std::u16string> boxes = {})
{
    WorkerReport r;
    r.control = 1;
    r.port = port;
    r.status = status;
    r.reason = std::move(reason);
    r.record = std::move(record);
    r.boxes = std::move(boxes);
    std::printf("%s\n", writeWorkerReport(r).c_str());
    std::fflush(stdout);
}

[[noreturn]] void dieBy(int signal)
{
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto args = parseWorkerArgv(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!args) {
        std::fprintf(stderr, "fake worker: %s\n", error.c_str());
        return 64;
    }
    g_args = *args;
    const std::string& serial = g_args.serial;
    if (serial == "0000000A") {   // a run that is confirmed
        discovery(1);
        event(WorkerEventKind::Wait, [](WorkerEvent& e) { e.result = 0; });
        for (const auto& block : {std::pair{0, 4096}, std::pair{1, 8000}})
            event(WorkerEventKind::Block, [&](WorkerEvent& e) {
                e.index = block.first;
                e.count = 2;
                e.bytes = block.second;
                e.rate = 1000;
            });
        event(WorkerEventKind::Restart, [](WorkerEvent& e) { e.result = 1002; });
        confirmedResult();
        report(1, 0, std::nullopt, std::nullopt, {u"ok"});
        return 0;
    }
    if (serial == "0000000B") {   // hangs after its discovery, its record begun, until it is killed
        discovery(2, envRecord("HANG_RECORD"));
        for (;;) ::pause();
    }
    if (serial == "0000000C") {   // nonsense, a line longer than any event, then dies
        std::printf("not json {\n");
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", std::string(200'000, 'x').c_str());
        std::fflush(stderr);
        dieBy(SIGSEGV);
    }
    if (serial == "0000000D") {   // refused: the unit is busy with another program
        discovery(-3);
        report(-3, 1000, "unit-busy");
        return 2;
    }
    if (serial == "0000000F") {   // refused by the version rule: the unit runs newer firmware; its record is its own
        const auto record = envRecord("DOWNGRADE_RECORD");
        discovery(4, record);
        report(4, std::nullopt, "downgrade", record);
        return 2;
    }
    if (serial == "0000000E") {   // completes its record, then dies before it reports
        discovery(3, envRecord("DONE_RECORD"));
        event(WorkerEventKind::Restart, [](WorkerEvent& e) { e.result = 1002; });
        dieBy(SIGKILL);
    }
    // Any other unit: a run that is confirmed at once.
    confirmedResult();
    report(1, 0);
    return 0;
}
