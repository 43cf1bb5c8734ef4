// Gang efficiency: how much of N units' waiting a gang station overlaps. For N = 1, 2, 4 and 8
// units plugged in together, vlx730-update --station --gang N runs them against the virtual
// unit at real time (the pauses of a run as they are). The speedup is
//   (N x the time of one unit alone) / (the time of N units together),
// and the efficiency that speedup per unit: 1.0 when N units take no longer than one. Also: units per hour, the supervisor's CPU share
// while 8 units run (its workers not counted), and the peak RSS of the supervisor and of a worker.
// Runs itself under the umockdev preload library when started without it.
#include "bench/BenchSupport.h"
#include "station/WorkerProcess.h"

#include <picojson.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

long statusKb(pid_t pid, const char* key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return 0;
}

// User + system CPU ticks of a process so far.
long cpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::atol(f.c_str());
        if (i == 15) stime = std::atol(f.c_str());
    }
    return utime + stime;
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
    double supervisorCpuShare = 0;   // of one core, while the units ran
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

GangRun runGang(const std::string& update, const std::filesystem::path& pkg, int units)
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
    long ticksBefore = -1;
    bench::SteadyClock::time_point runStart;
    std::vector<std::string> out, err;
    while (run.results < units && !station->outputEnded() && bench::msSince(t0) < 300'000) {
        pollfd fds[2] = {{station->outFd(), POLLIN, 0}, {station->errFd(), POLLIN, 0}};
        ::poll(fds, 2, 100);
        const auto workers = childrenOf(station->pid());
        if (ticksBefore < 0 && !workers.empty()) {
            ticksBefore = cpuTicks(station->pid());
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
    for (auto& [name, ms] : run.phaseMs) ms /= units;
    run.supervisorCpuShare = ticksBefore < 0 ? 0.0
                                             : static_cast<double>(cpuTicks(station->pid()) - ticksBefore) /
                                                   static_cast<double>(hz) / (bench::msSince(runStart) / 1000.0);
    run.supervisorPeakKb = statusKb(station->pid(), "VmHWM:");
    station->signal(SIGINT);
    for (int i = 0; i < 500 && !station->reap(); ++i) {
        std::vector<std::string> rest;
        station->readOut(rest);
        station->readErr(rest);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return run;
}

} // namespace

int main(int, char** argv)
{
    bench::ensureUmockdevPreload(argv, "vlx_bench_gang");
    const std::string update = std::filesystem::path(argv[0]).parent_path().parent_path() / "ui/terminal/vlx730-update";
    char dirTemplate[] = "/tmp/vlx-bench-gang-XXXXXX";
    if (!::mkdtemp(dirTemplate)) return 1;
    const std::filesystem::path pkg = dirTemplate;
    std::ofstream(pkg / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    const auto image = bench::patternImage(256 * 1024);
    std::ofstream(pkg / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    std::printf("gang station, 256 KiB image, real-time pauses, units plugged in together\n");
    std::printf("%3s %9s %10s %8s %11s %8s %9s   %s\n", "N", "time (s)", "confirmed", "speedup", "efficiency",
                "units/h", "sup. CPU", "mean phases (s): transfer, restart, read-back, check");
    int status = 0;
    double alone = 0;
    for (const int n : {1, 2, 4, 8}) {
        const GangRun r = runGang(update, pkg, n);
        if (n == 1) alone = r.seconds;
        // Speedup: N units one after another against N units together; efficiency: the
        // speedup per unit (1.0 when N units together take no longer than one alone).
        const double speedup = r.seconds > 0 ? n * alone / r.seconds : 0;
        const double efficiency = speedup / n;
        const auto phase = [&](const char* name) { return r.phaseMs.count(name) ? r.phaseMs.at(name) / 1000.0 : 0.0; };
        std::printf("%3d %9.1f %7d/%-2d %8.2f %11.2f %8.0f %8.2f%%   %.1f, %.1f, %.1f, %.1f\n", n, r.seconds, r.confirmed,
                    n, speedup, efficiency, r.seconds > 0 ? n * 3600.0 / r.seconds : 0, 100.0 * r.supervisorCpuShare,
                    phase("transfer_ms"), phase("restart_ms"), phase("read_back_ms"), phase("check_ms"));
        if (n == 8) {
            std::printf("efficiency at N = 8: %.2f (goal >= 0.9); supervisor CPU %.2f %% of a core (goal <= 2 %%)\n",
                        efficiency, 100.0 * r.supervisorCpuShare);
            std::printf("peak RSS: supervisor %ld KiB, one worker %ld KiB\n", r.supervisorPeakKb, r.workerPeakKb);
        }
        if (r.confirmed != n) status = 1;
    }
    std::filesystem::remove_all(pkg);
    return status;
}
