// Fault soak: many update runs against the virtual unit, each with a fault drawn from a
// seeded random generator. Every run must end with a code of the status table within its
// time bound, with no crash, no hang, and no file descriptor or thread left behind.
//
//   vlx_soak [--runs N] [--seed S] [--scale X] [--fault NAME] [--verbose 1]
// Prints a table of outcomes by fault and exits non-zero on any violation.
#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "sim/VirtualUnit.h"
#include "tests/common/ScriptedView.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Descriptors the program itself may hold: everything but what umockdev keeps for each
// test bed it has made (PTY masters, event fds and sockets, never closed by the library).
int countProgramFds()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            char target[256] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) < 0) continue;
            const std::string t = target;
            if (t == "/dev/ptmx" || t.starts_with("anon_inode:") || t.starts_with("socket:")) continue;
            ++n;
        }
        ::closedir(d);
    }
    return n;
}

// Threads this program started (they inherit the main thread's name); GLib's own helper
// threads ("gmain", "pool-...") come and go with umockdev and are not counted.
int countOwnThreads()
{
    std::string mainName;
    std::getline(std::ifstream("/proc/self/comm"), mainName);
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string name;
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
            if (name == mainName) ++n;
        }
        ::closedir(d);
    }
    return n;
}

std::string threadNames()
{
    std::string names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names += " " + name;
        }
        ::closedir(d);
    }
    return names;
}


struct Fault {
    const char* name;
    void (*apply)(std::mt19937&, vlxsim::Knobs&, std::string& versionAfter, int blocks);
};

int pick(std::mt19937& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

const Fault kFaults[] = {
    {"none", [](auto&, auto&, auto&, int) {}},
    {"silent block", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int blocks) {
         const int block = pick(r, 0, blocks - 1);
         for (int t = 1, n = pick(r, 1, 3); t <= n; ++t) k.silentBlocks.insert({block, t});
     }},
    {"rejected status", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int blocks) {
         const int block = pick(r, 0, blocks - 1);
         for (int t = 1, n = pick(r, 1, 3); t <= n; ++t) k.rejectedBlocks[{block, t}] = "0001-0003";
     }},
    {"garbage bytes", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) {
         k.garbage = std::string(static_cast<size_t>(pick(r, 1, 40)), '\x7f');
         k.garbageOnly = pick(r, 0, 3) == 0;
     }},
    {"split replies", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) {
         k.replyPieces = pick(r, 2, 6);
         k.pieceGapMs = pick(r, 0, 20);
     }},
    {"unplug mid-transfer", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int blocks) {
         k.unplugAfterBlock = pick(r, 0, blocks - 2);
         k.replyLatencyMs = 10; // so that the unit leaves while blocks are still to come
         k.unplugForMs = pick(r, 0, 1) ? -1 : pick(r, 50, 400);
     }},
    {"long restart", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) { k.restartDownMs = pick(r, 400, 1500); }},
    {"another version", [](auto&, auto&, std::string& v, int) { v = "2.00"; }},
    {"missing FWV or SER", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) {
         (pick(r, 0, 1) ? k.omitFwv : k.omitSer) = true;
     }},
    {"command timeout", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) {
         static const char* cmds[] = {"RCURP", "RWARP", "RSUCP", "RNSRV"};
         k.silent.insert(cmds[pick(r, 0, 3)]);
     }},
    {"bad command reply", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) {
         static const char* cmds[] = {"RCURP", "RWARP", "RSUCP", "RNSRV"};
         if (pick(r, 0, 1)) k.badChecksum.insert(cmds[pick(r, 0, 3)]);
         else k.settingsStatus = "0002-0001";
     }},
    {"slow replies", [](std::mt19937& r, vlxsim::Knobs& k, auto&, int) { k.replyLatencyMs = pick(r, 5, 60); }},
};

const std::set<int32_t> kFinalCodes = {0, -1, -2, -10, -11, -12, -16, -17, -20, -21};

struct Options {
    int runs = 200;
    unsigned seed = 730;
    double scale = 100.0;
    std::string onlyFault;   // --fault NAME: draw only this fault
    bool verbose = false;    // --verbose: one line per run
};

Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") o.runs = std::atoi(argv[i + 1]);
        else if (a == "--seed") o.seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (a == "--scale") o.scale = std::atof(argv[i + 1]);
        else if (a == "--fault") o.onlyFault = argv[i + 1];
        else if (a == "--verbose") o.verbose = std::string(argv[i + 1]) == "1";
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options opts = parseOptions(argc, argv);
    std::mt19937 rng(opts.seed);

    char templ[] = "/tmp/vlx-soak-XXXXXX";
    if (!::mkdtemp(templ)) return 2;
    const std::filesystem::path dir = templ;
    std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    vlx::setModuleDirOverride(vlx::fromUtf8(dir.string()));

    vlx::ScaledClock clock(opts.scale);
    vlx::setClock(&clock);

    // outcome[fault][status] = count; "check" columns count settings-check results.
    std::map<std::string, std::map<std::string, int>> outcome;
    int violations = 0;
    double slowest = 0;
    // umockdev starts threads of its own with the first test bed, and a sanitizer runtime may
    // start a helper thread too: count from what stays once a first test bed is gone.
    const int startThreads = countOwnThreads();
    { vlxsim::TestBed warmUp; }
    const int baseFds = countProgramFds();
    int baseThreads = countOwnThreads();
    for (int i = 0; i < 200 && baseThreads > startThreads; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        baseThreads = countOwnThreads();
    }

    for (int run = 0; run < opts.runs; ++run) {
        const Fault* drawn = &kFaults[static_cast<size_t>(pick(rng, 0, static_cast<int>(std::size(kFaults)) - 1))];
        if (!opts.onlyFault.empty()) {
            for (const auto& f : kFaults)
                if (opts.onlyFault == f.name) drawn = &f;
        }
        const Fault& fault = *drawn;
        const int blocks = pick(rng, 2, 8);
        {
            std::ofstream img(dir / "firm.bin", std::ios::binary | std::ios::trunc);
            const std::string data(static_cast<size_t>(blocks * 4096 - pick(rng, 0, 4000)), '\x5a');
            img << data;
        }
        vlxsim::Knobs knobs;
        knobs.restartDownMs = 100;
        std::string versionAfter = "1.00";
        fault.apply(rng, knobs, versionAfter, blocks);

        const auto start = std::chrono::steady_clock::now();
        int32_t status = 0;
        std::optional<bool> advisory;
        {
            vlxsim::TestBed bed;
            vlxsim::UnitIdentity id;
            id.version = "0.90";
            id.versionAfterRestart = versionAfter;
            bed.addUnit(id, knobs);

            ScriptedView view;
            CVLX730NANEFirmUpdateDlg dlg(&view);
            view.onTimer = [&dlg](uintptr_t t) { dlg.OnTimer(t); };
            theApp().SetMessageBoxHost(&view);
            g_pMainDlg = &dlg;
            if (pick(rng, 0, 1)) view.yesNoAnswers = {IDYES};
            dlg.OnInitDialog();
            dlg.OnBnClickedUpdate();
            view.runPosted();
            status = g_nUpdateStatus.load();
            advisory = dlg.m_lastAdvisory;
            theApp().SetMessageBoxHost(nullptr);
            g_pMainDlg = nullptr;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        slowest = std::max(slowest, seconds);

        if (opts.verbose) std::printf("run %d: %s, %d blocks: status %d, %.2f s\n", run, fault.name, blocks, status, seconds);
        auto& row = outcome[fault.name];
        ++row[std::to_string(status)];
        if (advisory) ++row["checked"];
        const int fds = countProgramFds();
        // Threads that were told to stop may still be on their way out: give them a moment.
        int threads = countOwnThreads();
        for (int i = 0; i < 100 && threads != baseThreads; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            threads = countOwnThreads();
        }
        std::string problem;
        if (!kFinalCodes.count(status)) problem += " status " + std::to_string(status) + " not final;";
        if (fds != baseFds) problem += " fds " + std::to_string(baseFds) + "->" + std::to_string(fds) + ";";
        if (threads != baseThreads) problem += " threads " + std::to_string(baseThreads) + "->" + std::to_string(threads) + " (" + threadNames() + ");";
        if (seconds > 60.0) problem += " took " + std::to_string(seconds) + " s;";
        if (!problem.empty()) {
            ++violations;
            std::printf("run %d (%s):%s\n", run, fault.name, problem.c_str());
        }
    }

    std::printf("%-22s %s\n", "fault", "outcomes (final status: runs; checked = settings check ran)");
    for (const auto& [fault, row] : outcome) {
        std::printf("%-22s", fault.c_str());
        for (const auto& [key, n] : row) std::printf(" %s:%d", key.c_str(), n);
        std::printf("\n");
    }
    std::printf("runs %d, seed %u, time scale %.0f, slowest run %.2f s, violations %d\n", opts.runs, opts.seed,
                opts.scale, slowest, violations);

    vlx::setClock(nullptr);
    vlx::setModuleDirOverride(u"");
    std::filesystem::remove_all(dir);
    return violations == 0 ? 0 : 1;
}
