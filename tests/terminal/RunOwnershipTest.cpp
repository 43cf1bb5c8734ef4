// vlx730-update as real processes inside vlx730-sim: a second run on a unit that another run
// owns is refused before anything reaches the unit, interrupts during a run warn before they
// abort, and a lost terminal never stops a run.
#include "app/StringTable.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string text(int id) { return vlx::toUtf8(LoadString(id)); }

using testsupport::lastJsonLine;
using testsupport::readFile;
using UnitLog = testsupport::RequestCounts;

class RunOwnership : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    }
    void writeImage(size_t bytes) { std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(bytes, '\x42'); }
    std::string simCommand(const std::string& knobs) const
    {
        return std::string(VLX730_SIM_PATH) + " --version 0.90 --version-after 1.00 --restart-down 100 --frame-log " +
               (m_dir / "frames.log").string() + " --port-log " + (m_dir / "ports.log").string() + " " + knobs;
    }
    std::string update() const { return std::string(VLX730_UPDATE_PATH) + " --package " + m_dir.string() + " --json"; }
    UnitLog unitLog() const { return UnitLog(readFile(m_dir / "frames.log")); }

    testsupport::ScratchFolder m_scratch{"vlx-own"};
    const std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(RunOwnership, SecondRunDuringTheFirstRunsPauseIsRefusedAndSendsNothing)
{
    writeImage(9000);   // three blocks: the transfer is over long before the second run starts
    const std::string out1 = (m_dir / "out1").string(), out2 = (m_dir / "out2").string();
    // The first run waits 5 times shorter than in real time: its pause after the transfer
    // lasts a second, and the second run starts 0.3 s after the first began its transfer.
    std::ostringstream script;
    script << "VLX730_TIME_SCALE=5 " << update() << " >" << out1 << " 2>/dev/null </dev/null & first=$!\n"
           << "i=0; while ! grep -q '" << text(StringId::Updating) << "' " << out1
           << " && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
           << "sleep 0.3\n"
           << "VLX730_TIME_SCALE=100 " << update() << " >" << out2 << " 2>/dev/null </dev/null; echo $? >" << out2
           << ".rc\n"
           << "wait $first; echo $? >" << out1 << ".rc\n";
    std::ofstream(m_dir / "two-runs.sh") << script.str();
    const int status = std::system((simCommand("") + " -- sh " + (m_dir / "two-runs.sh").string()).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(readFile(out1 + ".rc"), "0\n") << readFile(out1);
    EXPECT_EQ(readFile(out2 + ".rc"), "2\n") << readFile(out2);
    auto second = lastJsonLine(readFile(out2));
    EXPECT_EQ(second["port"].get<double>(), -3);
    ASSERT_TRUE(second["boxes"].is<picojson::array>());
    EXPECT_EQ(second["boxes"].get<picojson::array>().at(0).to_str(), text(StringId::UnitBusy));
    // The unit saw the first run's requests and nothing else.
    const UnitLog log = unitLog();
    EXPECT_EQ(log.waits, 1);
    EXPECT_EQ(log.blocks, 3);
    EXPECT_EQ(log.restarts, 1);
    EXPECT_GE(log.readBacks, 1);
}

// A run whose transfer takes about two seconds, with something done to it once the transfer
// has begun.
struct Disturbance {
    const char* name;
    std::vector<int> signals;    // sent to vlx730-update 50 ms apart (two of one kind at once would merge)
    bool closeStdout;
    int exitStatus;
    bool wholeRun;               // the unit received the restart and was read back
};

void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

class Interrupts : public RunOwnership, public ::testing::WithParamInterface<Disturbance> {};

TEST_P(Interrupts, DuringTheTransfer)
{
    const auto& d = GetParam();
    writeImage(100 * 4096);
    // The log is on (LogMonitor in the package) and a viewer collects it.
    std::ofstream(m_dir / "LogMonitor") << "";
    const auto runtimeDir = m_dir / "run";
    std::filesystem::create_directory(runtimeDir);
    const auto socket = runtimeDir / "LogMonitor";
    const pid_t viewer = ::fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        const std::string logFile = (m_dir / "log.txt").string();
        std::freopen(logFile.c_str(), "w", stdout);
        ::execl(LOGMONITOR_BIN, "LogMonitor", "--socket", socket.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    vlx::UniqueFd fromRun(out[0]), toTest(out[1]);
    // Waits 10 times shorter: the 5 s of the second interrupt's window are half a second.
    const std::string command = "XDG_RUNTIME_DIR=" + runtimeDir.string() + " VLX730_TIME_SCALE=10 exec " + simCommand("--latency 20") + " -- " + update() +
                                " </dev/null 2>" + (m_dir / "stderr").string();
    const pid_t sim = ::fork();
    ASSERT_GE(sim, 0);
    if (sim == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    toTest.reset();

    // Read until the transfer has begun.
    std::string seen;
    char buf[512];
    while (seen.find(text(StringId::Updating)) == std::string::npos) {
        const ssize_t n = ::read(fromRun.get(), buf, sizeof buf);
        ASSERT_GT(n, 0) << seen;
        seen.append(buf, static_cast<size_t>(n));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    pid_t updater = 0;
    std::istringstream(readFile("/proc/" + std::to_string(sim) + "/task/" + std::to_string(sim) + "/children")) >> updater;
    ASSERT_GT(updater, 0);
    if (d.closeStdout) fromRun.reset();
    for (size_t i = 0; i < d.signals.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(updater, d.signals[i]);
    }
    const auto signalled = Clock::now();

    std::thread drain([&] {
        if (d.closeStdout) return;
        char more[512];
        ssize_t n;
        while ((n = ::read(fromRun.get(), more, sizeof more)) > 0) seen.append(more, static_cast<size_t>(n));
    });
    // vlx730-update is the sim's child, which reaps it at once: poll for it to be gone.
    while (::kill(updater, 0) == 0 && Clock::now() - signalled < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto took = Clock::now() - signalled;
    int status = 0;
    ::waitpid(sim, &status, 0);
    drain.join();
    fromRun.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the viewer's last lines
    ::kill(viewer, SIGTERM);
    ::waitpid(viewer, nullptr, 0);
    const std::string diagnostics = readFile(m_dir / "log.txt");

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), d.exitStatus) << readFile(m_dir / "stderr");
    const UnitLog log = unitLog();
    EXPECT_EQ(log.restarts == 1 && log.readBacks >= 1, d.wholeRun);
    EXPECT_EQ(log.waits, 1);
    if (d.exitStatus == 130) {
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_LT(log.blocks, 100);
        // The sim saw the port closed again: every open has its close.
        const std::string ports = readFile(m_dir / "ports.log");
        int opens = -1, closes = -2;
        std::sscanf(ports.c_str(), "%*s opens %d closes %d", &opens, &closes);
        EXPECT_GT(opens, 0) << ports;
        EXPECT_EQ(opens, closes) << ports;
        EXPECT_NE(readFile(m_dir / "stderr").find("aborted"), std::string::npos);
        // Scripts still get their summary line.
        auto summary = lastJsonLine(seen);
        EXPECT_TRUE(summary["status"].is<double>() && summary["status"].get<double>() == 1000) << seen;
        EXPECT_EQ(summary["reason"].to_str(), "aborted") << seen;
        EXPECT_NE(diagnostics.find("Update aborted by the user (status=1000)"), std::string::npos) << diagnostics;
    } else {
        EXPECT_GE(log.blocks, 100);
        // With the terminal gone, the log still has the whole run.
        EXPECT_NE(diagnostics.find("RUINF Complete"), std::string::npos) << diagnostics;
    }
    if (d.signals.size() == 1 && d.signals[0] == SIGINT) {
        EXPECT_NE(readFile(m_dir / "stderr").find("Interrupt again within 5 s"), std::string::npos);
    }
    if (d.signals.front() == SIGTSTP) {
        EXPECT_NE(readFile(m_dir / "stderr").find("cannot be suspended"), std::string::npos) << readFile(m_dir / "stderr");
    }
}

INSTANTIATE_TEST_SUITE_P(
    RunOwnership, Interrupts,
    ::testing::Values(Disturbance{"OneInterruptOnlyWarns", {SIGINT}, false, 0, true},
                      Disturbance{"TwoInterruptsAbort", {SIGINT, SIGINT}, false, 130, false},
                      Disturbance{"TerminateThenInterruptAbort", {SIGTERM, SIGINT}, false, 130, false},
                      Disturbance{"HangUpAndClosedOutputDoNotStopTheRun", {SIGHUP}, true, 0, true},
                      // Job-control stops would leave the unit half-written: they only warn.
                      Disturbance{"StopSignalsOnlyWarn", {SIGTSTP, SIGTTIN, SIGTTOU}, false, 0, true}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
