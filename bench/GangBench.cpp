// Gang efficiency: how much of N units' waiting a gang station overlaps. For N = 1, 2, 4, 8, 16,
// 32 and 64 units plugged in together, vlx730-update --station --gang N runs them against the
// virtual unit at real time (the pauses of a run as they are). The speedup is
//   (N x the time of one unit alone) / (the time of N units together),
// and the efficiency that speedup per unit: 1.0 when N units take no longer than one. Also:
// units per hour, and where the CPU goes while the units run, each as a share of one core
// over the run: the supervisor, its workers together, and the virtual units (threads of this
// benchmark, standing for the units' own hardware); the peak RSS of the supervisor and of
// the largest worker. Goals: efficiency >= 0.95 at 64 units, supervisor CPU <= 1 % of a core at
// 32 and <= 2 % at 64, one worker <= 8 MiB plus the image it maps from the station's sealed
// memory file (it makes no copy of its own).
//
// --short: N = 1 and 2 with the program's waits 10 times shorter, a few seconds each, to check
// that a gang still updates every unit; the figures are then not comparable.
// --units 1,16: only these counts (the first must be 1, the time every speedup is taken from).
// Exit status: 1 when a unit of any run was not confirmed, 0 otherwise; a missed goal is
// printed, not failed.
// Runs itself under the umockdev preload library when started without it.
#include "bench/BenchArguments.h"
#include "bench/BenchSupport.h"
#include "station/PortSlots.h"
#include "station/WorkerProcess.h"

#include <picojson.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr size_t kImageBytes = 256 * 1024;

long statusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

struct CpuTicks {
    long own = 0;        // user + system of the process itself
    long children = 0;   // of its children that have ended and been waited for
};

CpuTicks cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    CpuTicks t;
    for (int i = 3; i <= 17 && fields >> f; ++i) {
        if (i == 14 || i == 15) t.own += std::atol(f.c_str());
        if (i == 16 || i == 17) t.children += std::atol(f.c_str());
    }
    return t;
}

std::vector<pid_t> childrenOf(pid_t parent)
{
    std::vector<pid_t> kids;
    std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    for (pid_t p; in >> p;) kids.push_back(p);
    return kids;
}

struct GangRun {
    double seconds = 0;
    int results = 0;
    int confirmed = 0;
    // Shares of one core while the units ran.
    double supervisorCpuShare = 0;
    double workersCpuShare = 0;   // all workers together
    double unitsCpuShare = 0;     // the virtual units (this process)
    long supervisorPeakKb = 0;
    long workerPeakKb = 0;
    std::map<std::string, double> phaseMs;   // mean of each phase over the units, from the result events
};

// Adds the phases of a worker's result event ("phases":{"transfer_ms":...}) to `sum`.
void addPhases(const std::string& line, std::map<std::string, double>& sum)
{
    picojson::value v;
    if (line.empty() || line[0] != '{' || !picojson::parse(v, line).empty() || !v.is<picojson::object>()) return;
    const auto& o = v.get<picojson::object>();
    const auto event = o.find("event");
    const auto phases = o.find("phases");
    if (event == o.end() || event->second.to_str() != "result" || phases == o.end() ||
        !phases->second.is<picojson::object>())
        return;
    for (const auto& [name, ms] : phases->second.get<picojson::object>())
        if (ms.is<double>()) sum[name] += ms.get<double>();
}

GangRun runGang(const std::string& update, const std::filesystem::path& pkg, int units, bool shortRun)
{
    GangRun run;
    vlxsim::TestBed bed;
    for (int i = 0; i < units; ++i)
        bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
            u.serial = 0x00C00000u + static_cast<uint32_t>(i);
            u.version = "0.90";
            u.versionAfterRestart = "1.00";
        }));
    for (const auto& [name, value] : bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
    if (shortRun) ::setenv("VLX730_TIME_SCALE", "10", 1);

    const long childrenBefore = cpuTicks(::getpid()).children;
    const auto t0 = bench::SteadyClock::now();
    std::string error;
    auto station = WorkerProcess::start(update, {"--package", pkg.string(), "--station", "--gang", std::to_string(units),
                                                 "--no-history", "--progress", "json"},
                                        error);
    if (!station) {
        std::fprintf(stderr, "vlx_bench_gang: %s\n", error.c_str());
        return run;
    }
    const long hz = ::sysconf(_SC_CLK_TCK);
    // The supervisor's CPU is counted from its first worker on: its own start-up (reading
    // and hashing the image, the first scan) is not part of running the units.
    CpuTicks ticksBefore{-1, 0};
    long benchTicksBefore = 0;
    bench::SteadyClock::time_point runStart;
    std::vector<std::string> out, err;
    while (run.results < units && !station->outputEnded() && bench::msSince(t0) < 300'000) {
        pollfd fds[2] = {{station->outFd(), POLLIN, 0}, {station->errFd(), POLLIN, 0}};
        ::poll(fds, 2, 100);
        const auto workers = childrenOf(station->pid());
        if (ticksBefore.own < 0 && !workers.empty()) {
            ticksBefore = cpuTicks(station->pid());
            benchTicksBefore = cpuTicks(::getpid()).own;
            runStart = bench::SteadyClock::now();
        }
        for (const pid_t worker : workers)
            run.workerPeakKb = std::max(run.workerPeakKb, statusKb(worker, "VmHWM:"));
        out.clear();
        err.clear();
        station->readOut(out);
        station->readErr(err);
        for (const auto& line : err) addPhases(line, run.phaseMs);
        for (const auto& line : out) {
            if (line.rfind("slot ", 0) != 0) continue;
            const bool ok = line.find(": OK") != std::string::npos;
            if (ok || line.find(": FAIL") != std::string::npos) {
                ++run.results;
                run.confirmed += ok ? 1 : 0;
            }
        }
    }
    run.seconds = bench::msSince(t0) / 1000.0;
    ::unsetenv("VLX730_TIME_SCALE");
    for (auto& [name, ms] : run.phaseMs) ms /= units;
    const double runTicks = static_cast<double>(hz) * bench::msSince(runStart) / 1000.0;
    const long supervisorTicks = cpuTicks(station->pid()).own;
    if (ticksBefore.own >= 0) {
        run.supervisorCpuShare = static_cast<double>(supervisorTicks - ticksBefore.own) / runTicks;
        run.unitsCpuShare = static_cast<double>(cpuTicks(::getpid()).own - benchTicksBefore) / runTicks;
    }
    run.supervisorPeakKb = statusKb(station->pid(), "VmHWM:");
    station->signal(SIGINT);
    for (int i = 0; i < 500 && !station->reap(); ++i) {
        std::vector<std::string> rest;
        station->readOut(rest);
        station->readErr(rest);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The workers' CPU reaches this process through the station once both have been waited
    // for: what its children used in all, less the station's own.
    if (station->reaped() && ticksBefore.own >= 0)
        run.workersCpuShare =
            static_cast<double>(cpuTicks(::getpid()).children - childrenBefore - supervisorTicks) / runTicks;
    return run;
}

// The unit counts of --units "1,16" (each 1 to the largest gang); empty when the list is not one.
std::vector<int> parseCounts(const std::string& list)
{
    std::vector<int> counts;
    std::istringstream in(list);
    for (std::string item; std::getline(in, item, ',');) {
        char* end = nullptr;
        const long n = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || n < 1 || n > kLargestGang) return {};
        counts.push_back(static_cast<int>(n));
    }
    return counts;
}

// The virtual units' udev events reach the station through umockdev's datagram socket, whose
// queue holds net.unix.max_dgram_qlen datagrams (10); when it is full, umockdev aborts the
// process that sends. Sixteen units and more restarting together outrun the station while
// it scans the devices (the kernel's own queue is far longer and drops rather than aborts),
// so this benchmark runs again in a network namespace of its own, where the queue is longer.
void lengthenEventQueue(char** argv)
{
    if (std::getenv("VLX_BENCH_GANG_QUEUE")) return;
    ::setenv("VLX_BENCH_GANG_QUEUE", "1", 1);
    if (std::system("unshare -rn true >/dev/null 2>&1") != 0) {
        std::printf("note: no network namespace of its own (unshare -rn): 16 units and more may overrun the test "
                    "bed's event queue\n");
        return;
    }
    std::vector<const char*> args = {"unshare", "-rn", "sh", "-c",
                                     "echo 1024 > /proc/sys/net/unix/max_dgram_qlen && exec \"$0\" \"$@\""};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    std::fflush(stdout);
    ::execvp("unshare", const_cast<char* const*>(args.data()));
    std::printf("note: unshare: %s\n", std::strerror(errno));
}

} // namespace

int main(int argc, char** argv)
{
    // Line by line, so that the figures so far are there even when a run ends the process.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* usage = "usage: vlx_bench_gang [--short] [--units 1,N,...] (from 1 to 64, starting with 1)\n";
    if (auto answer = bench::argumentsAnswer(argc, argv, usage, {"--short"}, {"--units"})) return *answer;
    const bool shortRun = bench::shortMode(argc, argv);
    std::vector<int> counts = shortRun ? std::vector<int>{1, 2} : std::vector<int>{1, 2, 4, 8, 16, 32, 64};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--units") != 0) continue;
        counts = i + 1 < argc ? parseCounts(argv[i + 1]) : std::vector<int>{};
        if (counts.empty() || counts.front() != 1) {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (*std::max_element(counts.begin(), counts.end()) > 8) lengthenEventQueue(argv);
    bench::ensureUmockdevPreload(argv, "vlx_bench_gang");
    const std::string update = std::filesystem::path(argv[0]).parent_path().parent_path() / "ui/terminal/vlx730-update";
    char dirTemplate[] = "/tmp/vlx-bench-gang-XXXXXX";
    if (!::mkdtemp(dirTemplate)) return 1;
    const std::filesystem::path pkg = dirTemplate;
    std::ofstream(pkg / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    const auto image = bench::patternImage(kImageBytes);
    std::ofstream(pkg / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    // The cores this benchmark may run on (taskset narrows them), which its workers share.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
    const bool twoCoresOrFewer = cores > 0 && cores <= 2;
    std::printf("gang station, %zu KiB image, %s, units plugged in together, on %d cores\n", kImageBytes / 1024,
                shortRun ? "short run: waits 10 times shorter, figures not comparable" : "real-time pauses", cores);
    // CPU columns: shares of one core while the units ran (this machine has its cores, not one).
    std::printf("%3s %9s %10s %8s %11s %8s %9s %9s %9s   %s\n", "N", "time (s)", "confirmed", "speedup", "efficiency",
                "units/h", "sup. CPU", "workers", "units", "mean phases (s): transfer, restart, read-back, check");
    int status = 0;
    double alone = 0;
    for (const int n : counts) {
        const GangRun r = runGang(update, pkg, n, shortRun);
        if (n == 1) alone = r.seconds;
        // Speedup: N units one after another against N units together; efficiency: the
        // speedup per unit (1.0 when N units together take no longer than one alone).
        const double speedup = r.seconds > 0 ? n * alone / r.seconds : 0;
        const double efficiency = speedup / n;
        const auto phase = [&](const char* name) { return r.phaseMs.count(name) ? r.phaseMs.at(name) / 1000.0 : 0.0; };
        std::printf("%3d %9.1f %7d/%-2d %8.2f %11.2f %8.0f %8.2f%% %8.1f%% %8.1f%%   %.1f, %.1f, %.1f, %.1f\n", n, r.seconds,
                    r.confirmed, n, speedup, efficiency, r.seconds > 0 ? n * 3600.0 / r.seconds : 0,
                    100.0 * r.supervisorCpuShare, 100.0 * r.workersCpuShare, 100.0 * r.unitsCpuShare,
                    phase("transfer_ms"), phase("restart_ms"), phase("read_back_ms"), phase("check_ms"));
        if (n == 32 || n == 64) {
            // A small station computer (two cores) is held to 0.90 at 32 units; a large one to
            // 0.95 at 64.
            const double goal = n == 64 ? 0.95 : twoCoresOrFewer ? 0.90 : 0.0;
            char goalText[64] = "";
            if (goal > 0)
                std::snprintf(goalText, sizeof goalText, " (goal >= %.2f%s) %s", goal, n == 32 ? " on two cores" : "",
                              efficiency >= goal ? "ok" : "MISSED");
            std::printf("efficiency at N = %d: %.2f%s; supervisor CPU %.2f %% of a core (goal <= %d %%)\n", n, efficiency,
                        goalText, 100.0 * r.supervisorCpuShare, n == 64 ? 2 : 1);
        }
        if (n == counts.back()) {
            const long workerGoalKb = 8 * 1024 + static_cast<long>(kImageBytes / 1024);
            std::printf("peak RSS: supervisor %ld KiB, largest worker %ld KiB (goal <= %ld KiB: 8 MiB and the image) %s\n",
                        r.supervisorPeakKb, r.workerPeakKb, workerGoalKb, r.workerPeakKb <= workerGoalKb ? "ok" : "MISSED");
        }
        if (r.confirmed != n) {
            std::printf("FAILED: %d of %d units confirmed\n", r.confirmed, n);
            status = 1;
        }
    }
    std::filesystem::remove_all(pkg);
    return status;
}
