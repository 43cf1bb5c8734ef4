// vlx730-update --station --gang against virtual units that come and go at their own times:
// each unit gets its own worker process, its own image and its own result, and a worker
// that dies takes no other unit with it.
#include "app/StringTable.h"
#include "platform/Text.h"
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "platform/FileUnitLocks.h"
#include "platform/LoginUser.h"
#include "station/RunHistory.h"
#include "station/WorkerProcess.h"
#include "tests/common/SignedPackages.h"
#include "tests/common/PostgresCluster.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/StationTestBed.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <poll.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testsupport::parseJsonObject;

// The pid of the gang worker that runs for this serial number; 0 when there is none.
pid_t workerOf(const std::string& serial)
{
    const std::string wanted = std::string("--serial") + '\0' + serial + '\0';
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ends while its command line is read fails the read (ESRCH); it is
        // no worker of this unit's run.
        std::string cmdline;
        try {
            cmdline = testsupport::readFile(entry.path() / "cmdline");
        } catch (const std::ios_base::failure&) {
            continue;
        }
        if (cmdline.find(wanted) != std::string::npos) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

class GangStation : public testsupport::StationTestBed {
protected:
    GangStation() : StationTestBed("vlx-gang") {}

    void SetUp() override
    {
        prepareTheBench();
    }
    void TearDown() override { ::unsetenv("VLX730_TIME_SCALE"); }

    void startStation(const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"--station", "--gang", "4"};
        args.insert(args.end(), extra.begin(), extra.end());
        startProgram(args);
    }

    void startProgram(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--package", m_dir.string(), "--history", m_history.string(), "--json"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::string error;
        auto p = WorkerProcess::start(VLX730_UPDATE_PATH, args, error);
        ASSERT_TRUE(p) << error;
        m_station = std::make_unique<WorkerProcess>(std::move(*p));
    }

    // Reads the station's output until `done` says so or `timeout` passes.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end || m_station->outputEnded()) return done();
            pollfd fds[2] = {{m_station->outFd(), POLLIN, 0}, {m_station->errFd(), POLLIN, 0}};
            ::poll(fds, 2, 50);
            m_station->readOut(m_out);
            m_station->readErr(m_err);
        }
        return true;
    }

    // The result lines of the units ("slot N unit S: OK ...").
    std::map<std::string, std::string> results() const
    {
        std::map<std::string, std::string> found;
        for (const auto& line : m_out) {
            const auto unit = line.find(" unit ");
            const auto colon = line.find(": ", unit == std::string::npos ? 0 : unit);
            if (line.rfind("slot ", 0) != 0 || unit == std::string::npos || colon == std::string::npos) continue;
            const std::string rest = line.substr(colon + 2);
            if (rest.rfind("OK", 0) == 0 || rest.rfind("FAIL", 0) == 0)
                found[line.substr(unit + 6, colon - unit - 6)] = rest;
        }
        return found;
    }

    // Interrupts the waiting station and collects its end: exit status and --json summary.
    int stop(picojson::object& summary)
    {
        m_station->signal(SIGINT);
        pumpUntil([] { return false; }, 20s);
        std::optional<int> status;
        for (int i = 0; i < 200 && !(status = m_station->reap()); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(status.has_value());
        summary = m_out.empty() ? picojson::object{} : parseJsonObject(m_out.back());
        return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }

    std::map<std::string, RunRecord> records()
    {
        std::string error;
        auto history = RunHistory::open(m_history.string(), error);
        EXPECT_TRUE(history) << error;
        std::map<std::string, RunRecord> bySerial;
        if (!history) return bySerial;
        const auto all = history->list("", "", error);
        EXPECT_TRUE(all) << error;
        for (const auto& r : all.value_or(std::vector<RunRecord>{})) {
            EXPECT_EQ(bySerial.count(r.serial), 0u) << "two records of " << r.serial;
            bySerial[r.serial] = r;
        }
        return bySerial;
    }

    // Every record of the station's history, in order.
    // A station started with `extra` and two units, the first held by another program: the
    // station records its refusal itself, its workers update both once it is freed, and the
    // station is stopped. Its records hold exactly those three runs.
    void runOneRefusedThenFreed(const std::vector<std::string>& extra)
    {
        addUnit(0x0D01);
        addUnit(0x0D02);
        vlx::FileUnitLocks other;
        std::unique_ptr<vlx::HeldUnitLock> held;
        ASSERT_EQ(other.tryLock("00000D01", held), vlx::UnitLockResult::Acquired);
        std::vector<std::string> args = {"--progress", "json"};
        args.insert(args.end(), extra.begin(), extra.end());
        startStation(args);
        ASSERT_TRUE(pumpUntil([&] { return linesWith("\"port\":-3") >= 1 && results().count("00000D02"); }, 60s))
            << output();
        held.reset();
        ASSERT_TRUE(pumpUntil([&] { return results().size() == 2; }, 60s)) << output();
        picojson::object summary;
        EXPECT_EQ(stop(summary), 0) << output();
        std::multiset<std::string> outcomes;
        for (const auto& r : allRecords()) outcomes.insert(r.serial + " " + r.outcome);
        EXPECT_EQ(outcomes, (std::multiset<std::string>{"00000D01 refused", "00000D01 confirmed", "00000D02 confirmed"}));
    }

    void writeImage(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
    {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // How many lines of the station's output hold `text`.
    int linesWith(const std::string& text) const
    {
        int n = 0;
        for (const auto* lines : {&m_out, &m_err})
            for (const auto& l : *lines) n += l.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    std::string output() const
    {
        std::string all;
        for (const auto& l : m_out) all += l + "\n";
        for (const auto& l : m_err) all += "err: " + l + "\n";
        return all;
    }

    std::unique_ptr<WorkerProcess> m_station;
    std::vector<std::string> m_out, m_err;
};

TEST_F(GangStation, UnitsPluggedAtTheirOwnTimesEachGetTheirOwnRun)
{
    const FourUnits units = addFourUnitsOneFailingOnePulled();
    vlxsim::Unit &first = units.first, &failing = units.failing, &pulled = units.pulled, &last = units.last;

    startStation();
    ASSERT_TRUE(pumpUntil([&] { return first.counters().blocksAccepted > 0; }, 20s)) << output();
    // Each unit is plugged in once the station has opened the one before it.
    for (auto* u : {&failing, &pulled, &last}) {
        u->replug();
        ASSERT_TRUE(pumpUntil([&] { return u->counters().serialOpens > 0; }, 20s)) << std::hex << u->serial() << output();
    }
    ASSERT_TRUE(pumpUntil([&] { return results().size() == 4; }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 1) << output();

    // The two good units got exactly the image; the failing one never a whole one.
    for (auto* u : {&first, &last}) {
        EXPECT_TRUE(u->imageComplete());
        EXPECT_EQ(u->image(), m_image) << std::hex << u->serial();
    }
    EXPECT_FALSE(failing.imageComplete());
    EXPECT_EQ(pulled.counters().unplugs, 2) << "pulled before the station and during its transfer";

    const auto lines = results();
    EXPECT_EQ(lines.at("00000A01").rfind("OK", 0), 0u);
    EXPECT_EQ(lines.at("00000A04").rfind("OK", 0), 0u);
    EXPECT_EQ(lines.at("00000A02").rfind("FAIL -12", 0), 0u) << lines.at("00000A02");
    EXPECT_EQ(lines.at("00000A03").rfind("FAIL -1", 0), 0u) << lines.at("00000A03");
    // Each failure gives its reason and says in words what happened and what to do.
    const std::string rejected = "The unit rejected block 3 of 10 (3 tries). Check the cable, then update again.";
    EXPECT_NE(lines.at("00000A02").find("FAIL -12 block-rejected — " + rejected), std::string::npos) << lines.at("00000A02");
    EXPECT_NE(lines.at("00000A03").find(" unit-removed — The unit was removed during the update"), std::string::npos)
        << lines.at("00000A03");

    // The dialog's instruction (connect exactly one unit) is not a gang station's to give.
    const std::string instruction = vlx::toUtf8(LoadString(StringId::Instruction));
    for (const auto& line : m_out) EXPECT_EQ(line.find(instruction), std::string::npos) << line;

    ASSERT_TRUE(summary["units"].is<double>()) << output();
    EXPECT_EQ(summary["units"].get<double>(), 4);
    EXPECT_EQ(summary["confirmed"].get<double>(), 2);
    EXPECT_EQ(summary["failed"].get<double>(), 2);
    EXPECT_EQ(summary["failures"].get<picojson::object>().at("-12").get<double>(), 1);
    // The table under the slot lines: the yield of the finished units, the failed ones by serial.
    EXPECT_EQ(linesWith("  yield       50.0 % of 4 finished"), 1) << output();
    EXPECT_EQ(linesWith("    00000A02  code -12"), 1) << output();
    EXPECT_EQ(linesWith("    00000A03  code -1"), 1) << output();
    EXPECT_EQ(linesWith("    00000A02  code -12  block-rejected: " + rejected), 1) << output();
    EXPECT_EQ(linesWith("  unit-removed: The unit was removed during the update"), 1) << output();
    EXPECT_EQ(linesWith("    00000A01  "), 0) << output();

    auto history = records();
    ASSERT_EQ(history.size(), 4u);
    std::set<int> slots;
    for (const auto& [serial, r] : history) {
        SCOPED_TRACE(serial);
        ASSERT_TRUE(r.slot.has_value());
        EXPECT_GE(*r.slot, 1);
        EXPECT_LE(*r.slot, 4);
        slots.insert(*r.slot);
        EXPECT_FALSE(r.host.empty());
        EXPECT_EQ(r.imageSize, static_cast<int64_t>(m_image.size()));
        // Why a run did not pass, as the JSON line said it; nothing for a confirmed one.
        if (serial == "00000A02") {
            EXPECT_EQ(r.reason, "block-rejected");
            EXPECT_EQ(r.detail, "block=3/10 tries=3");
        } else if (serial == "00000A03") {
            EXPECT_EQ(r.reason, "unit-removed");
        } else {
            EXPECT_EQ(r.reason, std::nullopt);
            EXPECT_EQ(r.detail, std::nullopt);
        }
    }
    EXPECT_GE(slots.size(), 2u) << "the units did not run side by side";
    EXPECT_EQ(history.at("00000A01").outcome, "confirmed");
    EXPECT_EQ(history.at("00000A04").outcome, "confirmed");
    EXPECT_EQ(history.at("00000A02").outcome, "not-confirmed");
    EXPECT_EQ(history.at("00000A02").status, -12);
    EXPECT_EQ(history.at("00000A03").outcome, "not-confirmed");
}

// --allow-downgrade reaches the workers: with a minimum version set, each worker asks its
// unit for its version and sends the older package all the same, on record with the user.
TEST_F(GangStation, TheWorkersGetThePermissionToDowngrade)
{
    const auto config = m_dir / "config";
    std::filesystem::create_directories(config / "vlx730");
    std::ofstream(config / "vlx730" / "station.conf") << "minimum-version = 0.50\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    vlxsim::Unit& unit = m_bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) {
                                           u.serial = 0x0B01;
                                           u.version = "1.10";
                                           u.versionAfterRestart = "1.00";
                                       }),
                                       vlxsim::knobsWith([](vlxsim::Knobs& k) { k.restartDownMs = 100; }));
    startStation({"--allow-downgrade"});
    const bool ended = pumpUntil([&] { return results().size() == 1; }, 60s);
    picojson::object summary;
    const int status = stop(summary);
    ::unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(ended) << output();
    EXPECT_EQ(status, 0) << output();
    EXPECT_TRUE(unit.imageComplete());
    const RunRecord r = records().at("00000B01");
    EXPECT_EQ(r.outcome, "confirmed");
    EXPECT_EQ(r.versionCheck, "downgrade");
    EXPECT_EQ(r.fromVersion, "1.10");
    EXPECT_EQ(r.downgradeAllowedBy, vlx::loginUserName());
}

TEST_F(GangStation, AKilledWorkerEndsOnlyItsOwnUnitsRun)
{
    vlxsim::Unit& slow = addUnit(0x0B01, [](vlxsim::Knobs& k) { k.replyLatencyMs = 150; });
    vlxsim::Unit& other1 = addUnit(0x0B02);
    vlxsim::Unit& other2 = addUnit(0x0B03);

    startStation({"--progress", "json"});
    ASSERT_TRUE(pumpUntil([&] { return slow.counters().blocksAccepted >= 2; }, 30s)) << output();
    const pid_t worker = workerOf("00000B01");
    ASSERT_GT(worker, 0);
    ASSERT_EQ(::kill(worker, SIGKILL), 0);
    ASSERT_TRUE(pumpUntil([&] { return results().size() == 3; }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 1) << output();

    auto lines = results();
    ASSERT_EQ(lines.size(), 3u) << output();
    EXPECT_EQ(lines.at("00000B01").rfind("FAIL no-result", 0), 0u) << lines.at("00000B01");
    EXPECT_NE(lines.at("00000B01").find("SIGKILL"), std::string::npos) << lines.at("00000B01");
    EXPECT_EQ(lines.at("00000B02").rfind("OK", 0), 0u);
    EXPECT_EQ(lines.at("00000B03").rfind("OK", 0), 0u);
    for (auto* u : {&other1, &other2}) EXPECT_EQ(u->image(), m_image);
    EXPECT_FALSE(slow.imageComplete());
    EXPECT_EQ(summary["failures"].get<picojson::object>()["no-result"].get<double>(), 1) << output();

    auto history = records();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history.at("00000B01").outcome, "no-result");
    EXPECT_GT(history.at("00000B01").durationMs, 0);
    EXPECT_EQ(history.at("00000B02").outcome, "confirmed");

    // Every progress event of a run names its unit and slot (the station's own image event
    // names neither).
    int events = 0;
    for (const auto& line : m_err) {
        auto event = parseJsonObject(line);
        if (event.empty() || (event["event"].to_str() == "image" && event["slot"].is<picojson::null>())) continue;
        ++events;
        EXPECT_TRUE(event["slot"].is<double>()) << line;
        EXPECT_TRUE(event["serial"].is<std::string>()) << line;
        EXPECT_EQ(event["serial_hex"], event["serial"]) << line;
    }
    EXPECT_GT(events, 10);
}

// Two interrupts abort the running updates: the gang station ends as a single run or a
// station does (130), and its summary counts the aborted unit.
TEST_F(GangStation, AnAbortedGangExits130AndCountsTheAbortedUnit)
{
    // Real time, so that the second interrupt falls inside the 5 s after the first.
    ::setenv("VLX730_TIME_SCALE", "1", 1);
    vlxsim::Unit& slow = addUnit(0x0C01, [](vlxsim::Knobs& k) { k.replyLatencyMs = 150; });
    startStation();
    ASSERT_TRUE(pumpUntil([&] { return slow.counters().blocksAccepted >= 2; }, 30s)) << output();
    m_station->signal(SIGINT);
    // The first interrupt has been taken once the station says it stops; stop() sends the second.
    ASSERT_TRUE(pumpUntil([&] { return linesWith("the station stops once the running updates have ended") > 0; }, 20s))
        << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 130) << output();
    ASSERT_TRUE(summary["units"].is<double>()) << output();
    EXPECT_EQ(summary["units"].get<double>(), 1);
    EXPECT_EQ(summary["failed"].get<double>(), 1);
    EXPECT_EQ(summary["exit"].get<double>(), 130);
    EXPECT_EQ(summary["failures"].get<picojson::object>().at("aborted").get<double>(), 1) << output();
    // The abort reads as a word, in the failures and by the unit's serial.
    EXPECT_EQ(linesWith("    aborted           1"), 1) << output();
    EXPECT_EQ(linesWith("    00000C01  aborted"), 1) << output();
    EXPECT_EQ(linesWith("code aborted"), 0) << output();
    EXPECT_FALSE(slow.imageComplete());
}

// A first interrupt stops the station from starting runs, but a unit whose new version was
// read back finishes its settings check and counts as confirmed.
TEST_F(GangStation, AFirstInterruptDuringTheSettingsCheckLetsTheUnitFinishConfirmed)
{
    // Each reply of the command channel takes 0.7 s: the check takes seconds while the reply
    // timeout, on the program's clock scaled 4 times, is still 1.25 s.
    ::setenv("VLX730_TIME_SCALE", "4", 1);
    vlxsim::Unit& unit = addUnit(0x0D01, [](vlxsim::Knobs& k) { k.commandLatencyMs = 700; });
    startStation();
    // The settings check has begun once the command channel hears its first request.
    ASSERT_TRUE(pumpUntil([&] { return !unit.frames(vlxsim::Link::Command).empty(); }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 0) << output();

    EXPECT_EQ(results()["00000D01"].rfind("OK", 0), 0u) << output();
    EXPECT_EQ(summary["confirmed"].get<double>(), 1) << output();
    EXPECT_EQ(summary["failed"].get<double>(), 0) << output();
    const RunRecord record = records()["00000D01"];
    EXPECT_EQ(record.outcome, "confirmed");
    EXPECT_EQ(record.check, std::optional<std::string>("no-advisory"));
    EXPECT_NE(output().find("the station stops once the running updates have ended"), std::string::npos) << output();
}

TEST_F(GangStation, TheStationForwardsEveryWorkersRecordToThePlantServer)
{
    testsupport::PostgresCluster cluster;
    std::string error;
    if (!cluster.start(error)) {
        if (testsupport::PostgresCluster::binaryFolder().empty()) GTEST_SKIP() << error;
        FAIL() << "the PostgreSQL cluster did not start: " << error;
    }
    const std::string database = cluster.createDatabase();
    // The workers inherit the variable; they are told to leave the server to the station.
    ::setenv("VLX730_HISTORY_SERVER", cluster.connection(database).c_str(), 1);
    addUnit(0x0C01);
    addUnit(0x0C02);
    startStation();
    ::unsetenv("VLX730_HISTORY_SERVER");
    ASSERT_TRUE(pumpUntil([&] { return results().size() == 2; }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 0) << output();

    const auto local = records();
    ASSERT_EQ(local.size(), 2u);
    EXPECT_EQ(cluster.sql(database, "SELECT count(*) FROM vlx730.runs WHERE outcome = 'confirmed' AND slot IS NOT NULL"),
              "2");
    for (const auto& [serial, r] : local)
        EXPECT_EQ(cluster.sql(database, "SELECT count(*) FROM vlx730.runs WHERE record_id = '" + r.id + "'"), "1")
            << serial;
}

// A unit whose lock another program holds is refused by one worker after another; its
// refusal is on record once, under its serial, and the run it gets once the lock is free
// has a record of its own.
TEST_F(GangStation, AUnitRefusedAgainAndAgainIsRecordedOnceWithItsSerial)
{
    addUnit(0x0D01);
    vlx::FileUnitLocks other;
    std::unique_ptr<vlx::HeldUnitLock> held;
    ASSERT_EQ(other.tryLock("00000D01", held), vlx::UnitLockResult::Acquired);
    startStation({"--progress", "json"});
    // Each worker's discovery event is passed on: two of them means the unit was tried again.
    ASSERT_TRUE(pumpUntil([&] { return linesWith("\"port\":-3") >= 2; }, 60s)) << output();
    held.reset();
    ASSERT_TRUE(pumpUntil([&] { return results().size() == 1; }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 0) << output();

    std::string error;
    auto history = RunHistory::open(m_history.string(), error);
    ASSERT_TRUE(history) << error;
    const auto all = history->list("", "", error);
    ASSERT_TRUE(all) << error;
    ASSERT_EQ(all->size(), 2u) << output();
    EXPECT_EQ(all->at(0).outcome, "refused");
    EXPECT_EQ(all->at(0).refusal, "unit-busy");
    EXPECT_EQ(all->at(0).serial, "00000D01");
    EXPECT_EQ(all->at(0).port, -3);
    EXPECT_TRUE(all->at(0).slot.has_value());
    EXPECT_EQ(all->at(1).outcome, "confirmed");
    EXPECT_EQ(all->at(1).serial, "00000D01");
}

// The lot of --lot is on every record of the station: the workers' own and the refusal the
// station writes for a worker that left it none.
TEST_F(GangStation, EveryRecordOfTheStationCarriesItsLot)
{
    const std::string lot = "L-2027/01 ロット";
    ASSERT_NO_FATAL_FAILURE(runOneRefusedThenFreed({"--lot", lot}));
    for (const auto& r : allRecords()) EXPECT_EQ(r.lot, lot) << r.serial << " " << r.outcome;
}

// The work order and the operator reach every record of the station beside the lot, each
// from the command line where it names one, else from station.conf; the station says the
// three once as it starts.
TEST_F(GangStation, EveryRecordCarriesTheWorkOrderAndOperatorOfTheOptionsElseOfStationConf)
{
    const std::filesystem::path config = m_dir / "config";
    std::filesystem::create_directories(config / "vlx730");
    std::ofstream(config / "vlx730/station.conf") << "lot = L-CONF\nwork-order = WO-CONF\noperator = Conf Name\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    runOneRefusedThenFreed({"--operator", "佐藤 花子"});
    ::unsetenv("XDG_CONFIG_HOME");
    if (HasFatalFailure()) return;

    EXPECT_EQ(linesWith("vlx730-update: lot L-CONF, work order WO-CONF, operator 佐藤 花子"), 1) << output();
    for (const auto& r : allRecords()) {
        EXPECT_EQ(r.lot, "L-CONF") << r.serial << " " << r.outcome;
        EXPECT_EQ(r.workOrder, "WO-CONF") << r.serial << " " << r.outcome;
        EXPECT_EQ(r.operatorName, "佐藤 花子") << r.serial << " " << r.outcome;
    }
}

// The image file replaced while the station runs, as a copy tool would (a new file renamed
// over it) and as a careless one would (rewritten in place): units plugged in afterwards
// still get the bytes the station checked at start, and the operator is told once.
TEST_F(GangStation, AnImageReplacedDuringTheStationChangesNothingUntilItIsRestarted)
{
    vlxsim::Unit& first = addUnit(0x0D01);
    vlxsim::Unit& second = addUnit(0x0D02);
    vlxsim::Unit& third = addUnit(0x0D03);
    second.unplug();
    third.unplug();
    startStation();
    ASSERT_TRUE(pumpUntil([&] { return first.counters().blocksAccepted > 0; }, 20s)) << output();

    std::vector<uint8_t> other = vlxsim::patternImage(44'000);
    std::reverse(other.begin(), other.end());
    writeImage(m_dir / "firm.bin.new", other);
    std::filesystem::rename(m_dir / "firm.bin.new", m_dir / "firm.bin");
    second.replug();
    ASSERT_TRUE(pumpUntil([&] { return results().count("00000D02") != 0; }, 60s)) << output();
    writeImage(m_dir / "firm.bin", std::vector<uint8_t>(other.begin(), other.begin() + 1000));
    third.replug();
    ASSERT_TRUE(pumpUntil([&] { return results().size() == 3; }, 60s)) << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 0) << output();

    for (auto* u : {&first, &second, &third}) EXPECT_EQ(u->image(), m_image) << std::hex << u->serial();
    const auto history = records();
    ASSERT_EQ(history.size(), 3u) << output();
    for (const auto& [serial, r] : history) EXPECT_EQ(r.outcome, "confirmed") << serial;
    EXPECT_EQ(linesWith("has changed since the station started"), 1) << output();
}

// The workers check the package again, with the station's trusted keys, against the image
// they hold: once the signer's key is taken out of the folder, the next unit is refused
// before its worker opens it, while the unit updated before stays confirmed.
TEST_F(GangStation, EachWorkerChecksThePackageWithTheStationsTrustedKeys)
{
    testsupport::MinisignKeys keys;
    testsupport::MinisignKeys::writeManifest(m_dir, "UpDateMng.txt firm.bin");
    keys.sign(m_dir, "old");
    const auto trusted = m_dir / "trusted";
    // The site trusts both keys of a rotation; with no key left a package would pass unsigned.
    keys.trustIn(trusted, {"old", "new"});

    vlxsim::Unit& first = addUnit(0x0F01);
    vlxsim::Unit& second = addUnit(0x0F02);
    second.unplug();
    startStation({"--trusted-keys", trusted.string()});
    ASSERT_TRUE(pumpUntil([&] { return results().count("00000F01") != 0; }, 60s)) << output();
    EXPECT_EQ(first.image(), m_image);
    EXPECT_EQ(linesWith("package signed by trusted key " + keys.keyId("old")), 1) << output();

    std::filesystem::remove(trusted / "old.pub");
    second.replug();
    ASSERT_TRUE(pumpUntil([&] { return linesWith("the package check refused the package (key-untrusted)") > 0; }, 60s))
        << output();
    picojson::object summary;
    EXPECT_EQ(stop(summary), 0) << output();
    EXPECT_TRUE(second.frames().empty());
    EXPECT_EQ(second.counters().serialOpens, 0);
    EXPECT_EQ(records().at("00000F01").outcome, "confirmed");
}

// A station, one unit at a time or a gang, refuses to start without an image it can send:
// nothing reaches the unit, and the JSON line says why. A single run goes on as the window
// does (the unit gets the wait request, the run fails), and its JSON line names the reason.
TEST_F(GangStation, AStationWithoutAUsableImageDoesNotStart)
{
    vlxsim::Unit& unit = addUnit(0x0E01);
    struct Case {
        const char* name;
        bool empty;   // else missing
        std::vector<std::string> mode;
        const char* reason;
        int exit;
        bool touchesUnit;
    };
    const Case cases[] = {
        {"station, missing", false, {"--station"}, "image-unreadable", 2, false},
        {"station, empty", true, {"--station"}, "image-empty", 2, false},
        {"gang, missing", false, {"--station", "--gang", "2"}, "image-unreadable", 2, false},
        {"gang, empty", true, {"--station", "--gang", "2"}, "image-empty", 2, false},
        {"single run, missing", false, {}, "image-unreadable", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_out.clear();
        m_err.clear();
        std::filesystem::remove(m_dir / "firm.bin");
        if (c.empty) writeImage(m_dir / "firm.bin", {});
        const int opensBefore = unit.counters().serialOpens;
        startProgram(c.mode);
        pumpUntil([] { return false; }, 30s);
        std::optional<int> status;
        for (int i = 0; i < 200 && !(status = m_station->reap()); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(status && WIFEXITED(*status)) << output();
        EXPECT_EQ(WEXITSTATUS(*status), c.exit) << output();
        ASSERT_FALSE(m_out.empty()) << output();
        auto report = parseJsonObject(m_out.back());
        EXPECT_EQ(report["reason"].to_str(), c.reason) << output();
        EXPECT_EQ(unit.counters().serialOpens > opensBefore, c.touchesUnit) << output();
        if (!c.touchesUnit) {
            // The station's refusal is recorded, once, with its reason and no unit.
            std::string error;
            auto history = RunHistory::open(m_history.string(), error);
            ASSERT_TRUE(history) << error;
            const auto all = history->list("", "", error);
            ASSERT_TRUE(all && !all->empty()) << error;
            EXPECT_EQ(all->size(), static_cast<size_t>(&c - cases + 1)) << "one record per refused start";
            EXPECT_EQ(all->back().outcome, "refused");
            EXPECT_EQ(all->back().refusal, c.reason);
            EXPECT_EQ(all->back().serial, "");
            EXPECT_EQ(report["record"].to_str(), all->back().id);
        }
    }
}

} // namespace
