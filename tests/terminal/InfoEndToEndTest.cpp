// `vlx730-update info` as a real process on virtual units: what it shows of one unit and of
// several, that it sends nothing but the version and settings reads, that the FTP password
// never leaves the unit, and how a busy unit, a silent one and no unit at all end.
#include "platform/UnitLock.h"
#include "sim/VirtualUnit.h"
#include "station/ExitStatus.h"
#include "station/WorkerProcess.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/UnitSettings.h"

#include <gtest/gtest.h>
#include <picojson.h>
#include <poll.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the real program as a child process against virtual units and checks both sides: what the
// process printed and how it ended, and which frames the units received. A test first adds its
// units to m_bed, then calls info(), which starts the process and gathers its output in an
// InfoRun. The child is configured through this process's environment, so a variable such as
// LC_ALL must be changed before the call. Units keep their frames from one run to the next, so
// frame counts cover every run so far.
constexpr char kPassword[] = "Zq81pw7x";   // a password no other output could hold by chance

// What one finished process left behind. A status of -1 means that it could not be started, did
// not end in time or was ended by a signal.
struct InfoRun {
    int status = -1;
    std::vector<std::string> out, err;

    // Puts stdout before stderr, whatever order the lines came in. Used to search both streams and
    // to explain failures.
    std::string all() const
    {
        std::string text;
        for (const auto* lines : {&out, &err})
            for (const auto& l : *lines) text += l + "\n";
        return text;
    }
    std::string stdoutText() const
    {
        std::string text;
        for (const auto& l : out) text += l + "\n";
        return text;
    }
    // Fits only runs with --json, where each stdout line has to be one JSON object.
    std::vector<picojson::object> objects() const
    {
        std::vector<picojson::object> all;
        for (const auto& l : out) all.push_back(testsupport::parseJsonObject(l));
        return all;
    }
};

class InfoEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set in this process for the child to take over. The configuration folder lies in the
        // scratch folder so that the user's own station.conf plays no part, and the fixed locale
        // keeps the expected labels English on any machine.
        for (const auto& [name, value] : m_bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VLX730_TIME_SCALE", "100", 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
    }
    void TearDown() override
    {
        // The units' threads end first: the environment is not changed under a thread that reads it.
        m_bed.stop();
        for (const char* name : {"VLX730_TIME_SCALE", "XDG_CONFIG_HOME", "LC_ALL"}) ::unsetenv(name);
    }

    InfoRun info(std::vector<std::string> args)
    {
        args.insert(args.begin(), "info");
        InfoRun run;
        std::string error;
        auto p = WorkerProcess::start(VLX730_UPDATE_PATH, args, error);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is noted
        // here and the run goes back with status -1.
        EXPECT_TRUE(p) << error;
        if (!p) return run;
        const auto end = std::chrono::steady_clock::now() + 60s;
        // Both pipes are emptied while the process runs, because a child that fills one would
        // block and never end. The deadline keeps a hung process from holding up the test.
        while (!p->outputEnded() && std::chrono::steady_clock::now() < end) {
            pollfd fds[2] = {{p->outFd(), POLLIN, 0}, {p->errFd(), POLLIN, 0}};
            ::poll(fds, 2, 50);
            p->readOut(run.out);
            p->readErr(run.err);
        }
        std::optional<int> status;
        // The end of the output can come shortly before the process can be reaped, so this tries
        // for up to 500 x 10 ms, or 5 seconds.
        for (int i = 0; i < 500 && !(status = p->reap()); ++i) std::this_thread::sleep_for(10ms);
        run.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return run;
    }

    // Every frame the unit received asks something: the unit information request on the
    // USB-serial link, the four settings reads on the command channel.
    static void expectOnlyReads(const vlxsim::Unit& unit)
    {
        // Exactly one request is expected on this link, so the check holds only for a unit that a
        // single run has asked.
        const auto serial = unit.frames(vlxsim::Link::Serial);
        EXPECT_EQ(serial.size(), 1u);
        for (const auto& f : serial)
            EXPECT_NE(std::string(f.bytes.begin(), f.bytes.end()).find("RUINF:"), std::string::npos);
        // Collects the names in the order the frames arrived, so a repeated, missing or reordered
        // read changes the string.
        std::string commands;
        for (const auto& f : unit.frames(vlxsim::Link::Command)) {
            const std::string bytes(f.bytes.begin(), f.bytes.end());
            for (const char* name : {"RCURP", "RWARP", "RSUCP", "RNSRV"})
                if (bytes.find(name) != std::string::npos) commands += std::string(name) + " ";
        }
        EXPECT_EQ(commands, "RCURP RWARP RSUCP RNSRV ");
        // A frame with none of the four names adds nothing to the string above; only the count
        // reveals it.
        EXPECT_EQ(unit.frames(vlxsim::Link::Command).size(), 4u);
    }

    testsupport::ScratchFolder m_scratch{"vlx-info"};
    const std::filesystem::path m_dir = m_scratch.path();
    // Declared after the scratch folder, so it is destroyed before the folder is.
    vlxsim::TestBed m_bed;
};

TEST_F(InfoEndToEnd, OneUnitIsShownWithItsVersionAndSettingsAndOnlyAsked)
{
    auto knobs = vlxsim::knobsWith([](vlxsim::Knobs& k) { k.settings["RNSRV"]["FTPPW"] = kPassword; });
    auto& unit = m_bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.version = "1.07"; }), knobs);

    const InfoRun run = info({});
    EXPECT_EQ(run.status, kExitConfirmed) << run.all();
    const std::string out = run.stdoutText();
    // 76467 is 0x00012AB3 in decimal. "ftppw=set" tells that a password exists without showing it.
    for (const char* shown : {"unit 00012AB3 (serial number 76467)\n", "  state: read\n", "  firmware version: 1.07\n",
                              "  product id: 0501\n", "  USB port: pci-0000:00:14.0-usb-0:", "  slot: none named",
                              " ftpsv=\"ftp.example.com\" ", " ftppw=set ", "  advisory: none\n"})
        EXPECT_NE(out.find(shown), std::string::npos) << shown << "\n" << out;
    EXPECT_EQ(run.all().find(kPassword), std::string::npos) << run.all();
    // Has to come before the Japanese run below, which sends the unit a second set of requests.
    expectOnlyReads(unit);
    // With the version check below, this shows that reading neither restarted the unit nor changed
    // its firmware.
    EXPECT_EQ(unit.counters().restarts, 0);
    EXPECT_EQ(unit.currentVersion(), "1.07");

    // The same unit in Japanese: the labels change, the values and parameter names do not.
    ::setenv("LC_ALL", "ja_JP.UTF-8", 1);
    const InfoRun ja = info({});
    EXPECT_EQ(ja.status, kExitConfirmed) << ja.all();
    EXPECT_NE(ja.stdoutText().find("機器 00012AB3（シリアル番号 76467）"), std::string::npos) << ja.stdoutText();
    EXPECT_NE(ja.stdoutText().find("ftppw=set"), std::string::npos) << ja.stdoutText();
}

// Two units, one JSON object each: the advisory on one and off on the other, a set and an
// empty password, the slot station.conf names, and --serial picking one.
TEST_F(InfoEndToEnd, SeveralUnitsOneJsonObjectEach)
{
    auto both = testsupport::httpAndFtpBothOn();
    both.settings["RNSRV"]["FTPPW"] = kPassword;
    m_bed.addUnit({}, both);
    m_bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB4; }),
                  vlxsim::knobsWith([](vlxsim::Knobs& k) { k.settings["RNSRV"]["FTPPW"] = ""; }));

    InfoRun run = info({"--json"});
    ASSERT_EQ(run.status, kExitConfirmed) << run.all();
    EXPECT_EQ(run.all().find(kPassword), std::string::npos) << run.all();
    auto units = run.objects();
    ASSERT_EQ(units.size(), 2u) << run.all();
    EXPECT_EQ(units[0]["serial_hex"].to_str(), "00012AB3");
    EXPECT_EQ(units[0]["serial"].get<double>(), 0x00012AB3);
    EXPECT_EQ(units[0]["state"].to_str(), "read");
    EXPECT_EQ(units[0]["firmware_version"].to_str(), "1.00");
    EXPECT_EQ(units[0]["product_id"].to_str(), "0501");
    EXPECT_TRUE(units[0]["advisory"].get<bool>());
    EXPECT_TRUE(units[0]["slot"].is<picojson::null>());
    // Takes the object by reference to non-const because operator[] may insert. at() throws on a
    // missing key, so an absent group fails the test and is not taken for null.
    auto servers = [](picojson::object& unit) {
        return unit["settings"].get<picojson::object>().at("servers").get<picojson::object>();
    };
    EXPECT_EQ(servers(units[0]).at("ftppw").to_str(), "set");
    EXPECT_EQ(servers(units[0]).at("httpint").get<double>(), 60);
    EXPECT_EQ(units[1]["serial_hex"].to_str(), "00012AB4");
    EXPECT_FALSE(units[1]["advisory"].get<bool>());
    EXPECT_EQ(servers(units[1]).at("ftppw").to_str(), "empty");
    // Asserted because the path is written into station.conf below, where a null would end up as
    // the text "null".
    ASSERT_TRUE(units[1]["usb_path"].is<std::string>());
    const std::string secondPort = units[1]["usb_path"].to_str();
    EXPECT_NE(secondPort, units[0]["usb_path"].to_str());

    // Written only now: the port's name is known from the first run, which also had to show a null
    // slot without this file.
    std::filesystem::create_directories(m_dir / "config" / "vlx730");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next process starts.
    std::ofstream(m_dir / "config" / "vlx730" / "station.conf") << "slot " << secondPort << " = 7\n";
    // The serial is given in lower case on purpose; it still has to match 00012AB4.
    run = info({"--json", "--serial", "00012ab4"});
    ASSERT_EQ(run.status, kExitConfirmed) << run.all();
    units = run.objects();
    ASSERT_EQ(units.size(), 1u) << run.all();
    EXPECT_EQ(units[0]["serial_hex"].to_str(), "00012AB4");
    EXPECT_EQ(units[0]["slot"].get<double>(), 7);
    // The one frame is from the first run. A second would mean that the run with --serial had
    // asked this unit too.
    EXPECT_EQ(m_bed.units()[0]->frames(vlxsim::Link::Serial).size(), 1u) << "the unit not named was asked";
}

// A unit another run holds is reported busy and never touched; the other one is still read.
TEST_F(InfoEndToEnd, ABusyUnitIsReportedNotWaitedFor)
{
    auto& held = m_bed.addUnit();
    auto& free = m_bed.addUnit(vlxsim::identityWith([](vlxsim::UnitIdentity& u) { u.serial = 0x00012AB4; }));
    std::unique_ptr<vlx::HeldUnitLock> lock;
    // The lock is taken in the test's own process under the first unit's serial number and held
    // until the test returns, so the child meets a lock owned by another process.
    ASSERT_EQ(vlx::unitLocks().tryLock("00012AB3", lock), vlx::UnitLockResult::Acquired);

    const InfoRun run = info({"--json"});
    // One busy unit decides the exit status, even though the other was read in full.
    EXPECT_EQ(run.status, kExitUnitBusy) << run.all();
    auto units = run.objects();
    ASSERT_EQ(units.size(), 2u) << run.all();
    EXPECT_EQ(units[0]["state"].to_str(), "busy");
    EXPECT_TRUE(units[0]["firmware_version"].is<picojson::null>());
    EXPECT_TRUE(units[0]["settings"].is<picojson::null>());
    EXPECT_EQ(units[1]["state"].to_str(), "read");
    EXPECT_TRUE(held.frames().empty());
    expectOnlyReads(free);
}

// One request left unanswered, and whether the firmware version is already known by then.
struct Silence {
    const char* name;
    const char* request;          // the request the unit never answers
    bool versionRead;
};

// GoogleTest calls this to name the parameter in its messages; otherwise it would print the raw
// bytes.
void PrintTo(const Silence& s, std::ostream* os) { *os << s.name; }

class SilentUnit : public InfoEndToEnd, public ::testing::WithParamInterface<Silence> {};

// A unit that does not answer is reported once its bounded wait is over.
TEST_P(SilentUnit, IsReportedAfterABoundedWait)
{
    const auto& s = GetParam();
    m_bed.addUnit({}, vlxsim::knobsWith([&](vlxsim::Knobs& k) { k.silent.insert(s.request); }));
    const auto start = std::chrono::steady_clock::now();
    const InfoRun run = info({"--json"});
    // Half the 60 seconds info() allows, so a process that is merely cut off there fails here as
    // well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(run.status, kExitNoAnswer) << run.all();
    auto units = run.objects();
    ASSERT_EQ(units.size(), 1u) << run.all();
    EXPECT_EQ(units[0]["state"].to_str(), "no-answer");
    EXPECT_TRUE(units[0]["problem"].is<std::string>());
    // The version comes with the RUINF answer. If RUINF stays silent it is null; if only RNSRV
    // does, the version already read is still reported.
    EXPECT_EQ(units[0]["firmware_version"].is<std::string>(), s.versionRead);
    // RNSRV is the last of the four settings reads, so even with three answered the settings are
    // null as a whole, not shown in part.
    EXPECT_TRUE(units[0]["settings"].is<picojson::null>());
}

// The lambda turns each name into the test's suffix, which may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Requests, SilentUnit,
                         ::testing::Values(Silence{"UnitInformation", "RUINF", false},
                                           Silence{"ServerSettings", "RNSRV", true}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(InfoEndToEnd, NoUnitAndNoneWithTheSerialAskedFor)
{
    InfoRun run = info({});
    EXPECT_EQ(run.status, kExitNoUnit) << run.all();
    // With no unit to show, stdout stays empty and the message goes to stderr, so a reader of the
    // output meets no stray text. The same holds with --json below.
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.all(), "vlx730-update: no unit is connected\n");

    m_bed.addUnit();
    run = info({"--serial", "00000001", "--json"});
    EXPECT_EQ(run.status, kExitNoUnit) << run.all();
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.all(), "vlx730-update: no unit with serial number 00000001 is connected\n");
    // The connected unit has another serial number and must be passed over without a single frame
    // on either link.
    EXPECT_TRUE(m_bed.units()[0]->frames().empty());
}

} // namespace
