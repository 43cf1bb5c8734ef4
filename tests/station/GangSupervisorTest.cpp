// The gang supervisor with stand-in workers (FakeGangWorker.cpp): whatever a worker does (reports
// a result, hangs, dies, writes nonsense, is refused), its unit gets one clear result, and
// no other unit is touched by it.
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "platform/UtcTime.h"
#include "station/GangSupervisor.h"
#include "station/SealedImage.h"
#include "tests/common/AnotherUser.h"
#include "tests/common/GangWatchdog.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <string>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace {

// With the station's clock moved on this far, a refused unit's next try is due.
constexpr uint64_t kAnHourMs = 3'600'000;

// Units that are plugged for as long as the test says, without udev.
class ListedUnits final : public GangUnits {
public:
    explicit ListedUnits(std::vector<std::string> serials)
    {
        for (auto& s : serials) m_units.push_back({s, s, true, std::nullopt, "usb-1-" + s});
    }
    // udev's time of the unit's plugging (monotonic microseconds).
    void setPluggedUsec(const std::string& serial, uint64_t usec)
    {
        for (auto& u : m_units)
            if (u.identity == serial) u.initialisedUsec = usec;
    }
    void add(UnitWatch::Unit unit) { m_units.push_back(std::move(unit)); }
    std::optional<std::vector<UnitWatch::Unit>> attached() override { return m_units; }
    int eventFd() override { return -1; }
    void drain() override {}

private:
    std::vector<UnitWatch::Unit> m_units;
};

// Keeps what the station showed; stops the station once `expected` units have a result.
class RecordingDisplay final : public GangDisplay {
public:
    RecordingDisplay(size_t expected, std::function<void()> stop) : m_expected(expected), m_stop(std::move(stop)) {}
    void slotChanged(const GangSlot& slot) override { phases[slot.serial].push_back(slot.phase); }
    void slotFinished(const GangSlot& slot) override
    {
        finished.push_back(slot);
        if (onFinished) onFinished(slot);
        size_t loud = 0;
        for (const auto& s : finished) loud += s.quiet ? 0 : 1;
        if (loud == m_expected) m_stop();
    }
    void workerEvent(const GangSlot&, const std::string&) override { ++events; }
    void notice(const std::string& text) override
    {
        notices.push_back(text);
        if (onNotice) onNotice(text);
    }
    void tick() override {}

    // Called on the supervisor's thread, as the station shows them.
    std::function<void(const GangSlot&)> onFinished;
    std::function<void(const std::string&)> onNotice;

    std::vector<GangSlot> finished;
    std::vector<std::string> notices;
    std::map<std::string, std::vector<GangPhase>> phases;
    int events = 0;

private:
    size_t m_expected;
    std::function<void()> m_stop;
};

class GangSupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_history = RunHistory::open((m_dir / "history.db").string(), error);
        ASSERT_TRUE(m_history) << error;
    }

    GangSettings settings(int slots) const
    {
        GangSettings s;
        s.slots = slots;
        s.program = VLX_FAKE_GANG_WORKER;
        s.deadlineMs = 60'000;   // 0.6 s of real time on the scaled clock
        s.recordTemplate.host = "bench-1";
        s.recordTemplate.controlVersion = "1.00";
        return s;
    }

    std::map<std::string, GangSlot> bySerial(const RecordingDisplay& display) const
    {
        std::map<std::string, GangSlot> out;
        for (const auto& s : display.finished)
            if (!s.quiet) out[s.serial] = s;
        return out;
    }

    testsupport::ScratchFolder m_scratch{"vlx-gang-sup"};
    const std::filesystem::path m_dir = m_scratch.path();
    std::unique_ptr<RunHistory> m_history;
    vlx::ScaledClock m_clock{100.0};
    vlx::ScopedClock m_useClock{m_clock};
};

TEST_F(GangSupervisorTest, EveryWorkerEndsWithAClearResultForItsUnitAlone)
{
    RunRecord begun;
    begun.serial = "0000000B";
    begun.startedUtc = "2026-12-16T06:30:15.250Z";
    begun.host = "bench-1";
    std::string error;
    ASSERT_TRUE(m_history->begin(begun, error)) << error;
    ::setenv("HANG_RECORD", begun.id.c_str(), 1);
    RunRecord done;
    done.serial = "0000000E";
    done.startedUtc = "2026-12-16T06:30:16.000Z";
    done.host = "bench-1";
    ASSERT_TRUE(m_history->begin(done, error)) << error;
    done.outcome = "confirmed";
    done.status = 0;
    done.check = "no-advisory";
    ASSERT_TRUE(m_history->finish(done, error)) << error;
    ::setenv("DONE_RECORD", done.id.c_str(), 1);

    ListedUnits units({"0000000A", "0000000B", "0000000C", "0000000D", "0000000E"});
    GangSupervisor* gang = nullptr;
    RecordingDisplay display(5, [&] { gang->interrupt(SIGINT); });
    GangSupervisor supervisor(settings(5), units, display, m_history.get());
    gang = &supervisor;
    ASSERT_TRUE(supervisor.run());

    const auto results = bySerial(display);
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results.at("0000000A").confirmed);
    EXPECT_EQ(results.at("0000000A").status, 0);
    // After its last block the unit pauses before the restart: a phase of its own.
    EXPECT_EQ(display.phases.at("0000000A"),
              (std::vector<GangPhase>{GangPhase::Starting, GangPhase::Waiting, GangPhase::Transfer, GangPhase::Transfer,
                                      GangPhase::Pause, GangPhase::Restart}));

    const GangSlot& hung = results.at("0000000B");
    EXPECT_EQ(hung.outcome, "no-result");
    EXPECT_NE(hung.text.find("stopped after"), std::string::npos) << hung.text;
    const GangSlot& crashed = results.at("0000000C");
    EXPECT_EQ(crashed.outcome, "no-result");
    EXPECT_NE(crashed.text.find("SIGSEGV"), std::string::npos) << crashed.text;
    EXPECT_TRUE(results.at("0000000D").refused);
    EXPECT_EQ(results.at("0000000D").reason, "unit-busy");
    EXPECT_NE(results.at("0000000D").text.find("another run is using the unit"), std::string::npos)
        << results.at("0000000D").text;
    // Its record says the run was confirmed: so does the station, and it does not claim the
    // run went unrecorded.
    EXPECT_TRUE(results.at("0000000E").confirmed);
    EXPECT_EQ(results.at("0000000E").status, 0);
    for (const auto& notice : display.notices) EXPECT_EQ(notice.find("not recorded"), std::string::npos) << notice;

    // The hung worker's record says what became of its run; the crashed one, which had
    // begun none, got one of its own.
    const auto records = m_history->list("", "", error);
    ASSERT_TRUE(records) << error;
    std::map<std::string, RunRecord> recorded;
    for (const auto& r : *records) recorded[r.serial] = r;
    EXPECT_EQ(recorded.at("0000000B").outcome, "no-result");
    EXPECT_EQ(recorded.at("0000000C").outcome, "no-result");
    EXPECT_EQ(recorded.at("0000000C").slot, results.at("0000000C").slot);
    EXPECT_EQ(recorded.at("0000000E").outcome, "confirmed");

    StationSummary& summary = supervisor.summary();
    EXPECT_EQ(summary.units(), 4);   // the refused unit never ran
    EXPECT_EQ(summary.confirmed(), 2);
    EXPECT_EQ(summary.refusals(), 1);
    EXPECT_EQ(summary.exitStatus(), 1);
    EXPECT_NE(summary.json().find("\"no-result\":2"), std::string::npos) << summary.json();
}

TEST_F(GangSupervisorTest, NoMoreWorkersThanSlotsAndARefusalIsReportedOnce)
{
    ListedUnits units({"0000000A", "0000000D", "0000000F"});
    ::setenv("DOWNGRADE_RECORD", "0f0e0d0c-0b0a-4908-8706-050403020100", 1);
    // One slot: the confirmed unit, the one the version rule refuses once (it waits to be
    // pulled out), and the busy one, tried again each time its next try is due, which the
    // test makes it by moving the station's clock on once the version refusal was seen,
    // until its third try stops the station.
    vlx::ManualClock manual;
    vlx::ScopedClock useManual(manual);
    RecordingDisplay display(3, [] {});
    GangSupervisor supervisor(settings(1), units, display, m_history.get());
    int busyTries = 0, versionRefusals = 0;
    display.onFinished = [&](const GangSlot& slot) {
        if (!slot.refused) return;
        ++(slot.serial == "0000000D" ? busyTries : versionRefusals);
        if (busyTries >= 3) supervisor.interrupt(SIGINT);
        else if (versionRefusals > 0) manual.advance(kAnHourMs);
    };
    testsupport::GangWatchdog watchdog(supervisor);
    ASSERT_TRUE(supervisor.run());
    ASSERT_FALSE(watchdog.finish()) << "the refused unit was not tried again";

    ::unsetenv("DOWNGRADE_RECORD");

    std::map<std::string, int> refusedTries, loudRefusals;
    for (const auto& s : display.finished) {
        EXPECT_EQ(s.slot, 1);
        if (s.refused) {
            ++refusedTries[s.serial];
            loudRefusals[s.serial] += s.quiet ? 0 : 1;
        }
    }
    EXPECT_GE(refusedTries["0000000D"], 2) << "a busy unit is tried again";
    EXPECT_EQ(loudRefusals["0000000D"], 1);
    EXPECT_EQ(refusedTries["0000000F"], 1) << "a unit the version rule refused waits to be pulled out";
    EXPECT_EQ(supervisor.summary().refusals(), 2);
    EXPECT_EQ(supervisor.summary().units(), 1);
    // The busy unit's refusal is on record once, under its serial; the version refusal is
    // its worker's record, so the station adds none.
    std::string error;
    const auto records = m_history->list("", "", error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->at(0).serial, "0000000D");
    EXPECT_EQ(records->at(0).outcome, "refused");
    EXPECT_EQ(records->at(0).refusal, "unit-busy");
    EXPECT_EQ(records->at(0).port, -3);
    EXPECT_EQ(records->at(0).slot, 1);
}

// A gang station whose every unit was refused updated nothing: it does not exit 0, whether
// a worker refused the unit or the station could not name it to one. The station stops
// once the unit was refused a second time (its next try made due by moving the clock on), or
// once it has said it cannot name the unit.
TEST_F(GangSupervisorTest, OnlyRefusalsEndWithTheRefusalStatus)
{
    const std::pair<const char*, UnitWatch::Unit> cases[] = {
        {"busy unit", {"0000000D", "0000000D", true, std::nullopt, "usb-1-1"}},
        {"unit without a serial number", {"1-1.4", "", true, std::nullopt, "usb-1-1.4"}},
    };
    for (const auto& [name, unit] : cases) {
        SCOPED_TRACE(name);
        vlx::ManualClock manual;
        vlx::ScopedClock useManual(manual);
        ListedUnits units({});
        units.add(unit);
        RecordingDisplay display(1, [] {});
        GangSupervisor supervisor(settings(1), units, display, m_history.get());
        int tries = 0;
        display.onFinished = [&](const GangSlot& slot) {
            if (!slot.refused) return;
            if (++tries < 2) manual.advance(kAnHourMs);
            else supervisor.interrupt(SIGINT);
        };
        display.onNotice = [&](const std::string& text) {
            if (text.find("no serial number") != std::string::npos) supervisor.interrupt(SIGINT);
        };
        testsupport::GangWatchdog watchdog(supervisor);
        EXPECT_TRUE(supervisor.run());
        EXPECT_FALSE(watchdog.finish()) << "the station did not stop at the refusal";
        EXPECT_EQ(supervisor.summary().units(), 0);
        EXPECT_EQ(supervisor.summary().refusals(), 1);
        EXPECT_EQ(supervisor.summary().exitStatus(), 2);
    }
}

// A station started after one that was killed outright finds units its predecessor's
// workers updated in the plugging still in place: those are left alone until pulled out.
TEST_F(GangSupervisorTest, AUnitUpdatedInItsCurrentPluggingByAnEarlierStationIsNotUpdatedAgain)
{
    const std::string image(64, 'a');
    const int64_t nowWall = vlx::clock().wallMs();
    const uint64_t nowTick = vlx::clock().tickMs();
    constexpr int64_t kMinute = 60'000;
    // Every unit was plugged in ten minutes ago (on the monotonic clock, as udev tells it).
    const uint64_t pluggedUsec = (nowTick - 10 * kMinute) * 1000;

    struct Case {
        const char* serial;
        const char* outcome;       // of its last record; nullptr: none
        int64_t startedAgoMs;
        bool sameImage;
        bool udevTime;             // udev says when it was plugged
        bool updatedAgain;
    };
    const Case cases[] = {
        {"000000E1", "confirmed", 5 * kMinute, true, true, false},
        {"000000E2", "confirmed", 20 * kMinute, true, true, true},    // a run of an earlier plugging
        {"000000E3", "running", 5 * kMinute, true, true, false},      // its worker still runs, or was killed
        {"000000E4", "confirmed", 5 * kMinute, false, true, true},    // another image
        {"000000E5", "not-confirmed", 5 * kMinute, true, true, true},
        {"000000E6", "confirmed", 5 * kMinute, true, false, true},    // no udev time: taken as before
        {"000000E7", nullptr, 0, true, true, true},
    };
    std::vector<std::string> serials;
    size_t expectedRuns = 0;
    for (const auto& c : cases) {
        serials.push_back(c.serial);
        expectedRuns += c.updatedAgain ? 1 : 0;
        if (!c.outcome) continue;
        RunRecord r;
        r.serial = c.serial;
        r.startedUtc = vlx::formatUtcMs(nowWall - c.startedAgoMs);
        r.durationMs = std::string(c.outcome) == "running" ? 0 : 20'000;
        r.port = 1;
        r.imageSha256 = c.sameImage ? image : std::string(64, 'b');
        r.host = "bench-1";
        r.outcome = c.outcome;
        r.status = std::string(c.outcome) == "running" ? std::nullopt : std::optional<int32_t>(0);
        std::string error;
        if (r.outcome == "running") ASSERT_TRUE(m_history->begin(r, error)) << error;
        else ASSERT_TRUE(m_history->append(r, error)) << error;
    }
    // The new station's own refusal of E1 (its lock was still held) came last: a refusal
    // never reached the unit and says nothing about its plugging.
    RunRecord refusal;
    refusal.serial = "000000E1";
    refusal.startedUtc = vlx::formatUtcMs(nowWall - kMinute);
    refusal.port = -3;
    refusal.host = "bench-1";
    refusal.outcome = "refused";
    std::string error;
    ASSERT_TRUE(m_history->append(refusal, error)) << error;

    ListedUnits units(serials);
    for (const auto& c : cases)
        if (c.udevTime) units.setPluggedUsec(c.serial, pluggedUsec);
    GangSupervisor* gang = nullptr;
    RecordingDisplay display(expectedRuns, [&] { gang->interrupt(SIGINT); });
    GangSettings s = settings(8);
    s.recordTemplate.imageSha256 = image;
    GangSupervisor supervisor(s, units, display, m_history.get());
    gang = &supervisor;
    ASSERT_TRUE(supervisor.run());

    const auto results = bySerial(display);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(results.count(c.serial), c.updatedAgain ? 1u : 0u);
        int told = 0;
        for (const auto& n : display.notices)
            told += n.find(c.serial) != std::string::npos && n.find("already updated") != std::string::npos ? 1 : 0;
        EXPECT_EQ(told, c.updatedAgain ? 0 : 1) << "once, and only for a unit left alone";
    }
}

// The station is told to take no new unit (a package change, the operator's stop) while it
// is looking at the units, and a unit plugged in just after shows up in that look: it is
// not started, as the caller was promised once the call returned.
TEST_F(GangSupervisorTest, AUnitFoundAfterTheStopWasAskedIsNotStarted)
{
    class PluggedAfterTheStop final : public GangUnits {
    public:
        std::optional<std::vector<UnitWatch::Unit>> attached() override
        {
            if (supervisor) supervisor->stopTakingUnits();
            return std::vector<UnitWatch::Unit>{{"0000000A", "0000000A", true, std::nullopt, "usb-1-1"}};
        }
        int eventFd() override { return -1; }
        void drain() override {}
        GangSupervisor* supervisor = nullptr;
    } units;
    RecordingDisplay display(1, [] {});
    GangSupervisor supervisor(settings(1), units, display, m_history.get());
    units.supervisor = &supervisor;
    testsupport::GangWatchdog watchdog(supervisor);
    ASSERT_TRUE(supervisor.run());
    EXPECT_FALSE(watchdog.finish()) << "the station did not end";
    EXPECT_TRUE(display.phases.empty()) << "a worker was started";
    EXPECT_EQ(supervisor.summary().units(), 0);
}

// A worker runs the program file as it was opened, even when the file was replaced since
// (an upgrade during a shift), and inherits the one descriptor it is handed, and no other.
TEST(WorkerProcessLaunch, RunsTheOpenedProgramAndPassesOnlyTheHandedDescriptor)
{
    testsupport::ScratchFolder scratch{"vlx-launch"};
    const std::filesystem::path shell = scratch.path() / "sh";
    std::filesystem::copy_file("/bin/sh", shell);
    const vlx::UniqueFd programFd(::open(shell.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(programFd.get(), 0);
    // The upgrade: a new file under the program's name.
    std::filesystem::remove(shell);
    std::ofstream(shell) << "#!/bin/false\n";
    ::chmod(shell.c_str(), 0755);

    const std::vector<uint8_t> bytes = {'i', 'm', 'a', 'g', 'e', '\n'};
    std::string error;
    const vlx::UniqueFd imageFd(HeldImage::sealedFileOf(bytes, error));
    ASSERT_GE(imageFd.get(), 0) << error;
    const vlx::UniqueFd strayFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));   // one of ours the child must not get
    ASSERT_GE(strayFd.get(), 0);
    const std::string n = std::to_string(imageFd.get());
    // Listing the folder would show the listing's own descriptor: each number is looked up.
    const std::string script = "cat <&" + n + "; i=0; while [ $i -lt 256 ]; do [ -e /proc/$$/fd/$i ] && echo $i; "
                               "i=$((i+1)); done; exit 0";
    auto child = WorkerProcess::start(shell.string(), {"-c", script}, {programFd.get(), imageFd.get()}, error);
    ASSERT_TRUE(child) << error;
    std::vector<std::string> lines, errors;
    while (!child->outputEnded()) {
        child->readOut(lines);
        child->readErr(errors);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::optional<int> status;
    while (!(status = child->reap())) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << (errors.empty() ? "" : errors[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "image");
    // Besides the standard three and the image, a child gets only what this test process
    // itself inherited without close-on-exec (from whoever runs the test).
    std::set<std::string> expected = {"0", "1", "2", n};
    for (int fd = 3; fd < 256; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) expected.insert(std::to_string(fd));
    }
    std::set<std::string> fds(lines.begin() + 1, lines.end());
    EXPECT_EQ(fds, expected) << "only the image descriptor is passed on";
    EXPECT_EQ(fds.count(std::to_string(programFd.get())) + fds.count(std::to_string(strayFd.get())), 0u);

    // The child can read the image but nobody can change it.
    EXPECT_LT(::write(imageFd.get(), "x", 1), 0);
    const auto held = readSealedImage(imageFd.get(), error);
    ASSERT_TRUE(held) << error;
    EXPECT_TRUE(std::ranges::equal(held->bytes(), bytes));
    const vlx::UniqueFd unsealed(::memfd_create("plain", MFD_CLOEXEC));
    EXPECT_FALSE(readSealedImage(unsealed.get(), error));
}

// The gang's worker protocol lives in descriptors only: the sealed image and the pipes a
// worker writes its events to are in no folder. Another login on the station reaches them
// only through /proc, which refuses it: it can neither read nor swap the image, nor write a
// forged event line into a worker's pipe, nor read the worker's events.
TEST(WorkerChannels, AnotherUserCannotReachTheImageOrTheWorkersPipes)
{
    if (!testsupport::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    std::string error;
    const std::vector<uint8_t> bytes = {'i', 'm', 'a', 'g', 'e'};
    const vlx::UniqueFd imageFd(HeldImage::sealedFileOf(bytes, error));
    ASSERT_GE(imageFd.get(), 0) << error;
    WorkerProcess::Launch launch;
    launch.inheritFd = imageFd.get();
    // A worker that only stays alive, holding the image and its pipes, until it is killed.
    auto worker = WorkerProcess::start("/bin/sh", {"-c", "exec sleep 600"}, launch, error);
    ASSERT_TRUE(worker) << error;
    const std::string mine = "/proc/" + std::to_string(::getpid()) + "/fd/";
    const std::string theirs = "/proc/" + std::to_string(worker->pid()) + "/fd/";
    struct Case {
        const char* name;
        std::string path;
        int flags;
    };
    const Case cases[] = {
        {"read the station's image", mine + std::to_string(imageFd.get()), O_RDONLY},
        {"write the station's image", mine + std::to_string(imageFd.get()), O_RDWR},
        {"read the worker's image", theirs + std::to_string(imageFd.get()), O_RDONLY},
        {"forge a worker's event line", theirs + "1", O_WRONLY},
        {"forge a worker's error line", theirs + "2", O_WRONLY},
        {"read a worker's events", mine + std::to_string(worker->outFd()), O_RDONLY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::access(c.path.c_str(), F_OK), 0);   // there, for this user
        EXPECT_EQ(testsupport::errnoAsAnotherUser([&] { return ::open(c.path.c_str(), c.flags | O_NONBLOCK) >= 0; }),
                  EACCES);
    }
    const auto held = readSealedImage(imageFd.get(), error);
    ASSERT_TRUE(held) << error;
    EXPECT_TRUE(std::ranges::equal(held->bytes(), bytes));
}

} // namespace
