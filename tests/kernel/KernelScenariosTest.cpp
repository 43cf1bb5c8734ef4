// Update runs on the real USB stack: inside the kernel test bed the virtual units are USB
// gadgets, the kernel's cdc-acm driver gives vlx730-update real ttyACM devices (numbered in
// bind order, hung up on disconnect) and systemd-udevd applies the project's udev rule.
// These tests only make sense in that guest; scripts/kernel-bed.sh runs them there.
#include "app/StringTable.h"
#include "app/TextFill.h"
#include "platform/Text.h"
#include "station/RunHistory.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::readFile;

std::string text(int id) { return vlx::toUtf8(LoadString(id)); }

std::string textField(const picojson::object& o, const std::string& key)
{
    auto it = o.find(key);
    return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>() : "?";
}
double numberField(const picojson::object& o, const std::string& key)
{
    auto it = o.find(key);
    return it != o.end() && it->second.is<double>() ? it->second.get<double>() : -99999;
}

// The events a run wrote with --progress json, in order (other lines of the file are left out).
std::vector<picojson::object> progressEvents(const fs::path& file)
{
    std::vector<picojson::object> out;
    for (const auto& line : testsupport::splitLines(readFile(file)))
        if (auto o = testsupport::parseJsonObject(line); !o.empty() && o.count("event")) out.push_back(std::move(o));
    return out;
}

// The time (ms since the epoch) of the first event named `name` that `matches` accepts; -1 if none.
template <typename Match>
double eventTime(const std::vector<picojson::object>& events, const std::string& name, Match matches)
{
    for (const auto& e : events)
        if (textField(e, "event") == name && matches(e)) return numberField(e, "time_ms");
    return -1;
}
double eventTime(const std::vector<picojson::object>& events, const std::string& name)
{
    return eventTime(events, name, [](const picojson::object&) { return true; });
}

// The built vlx730-update, copied where any user may run it. The build folder can lie inside
// a folder that other users cannot enter (a checkout under /root, or in a 0700 temporary
// folder), and tests that run the program as another user would then fail with "Permission
// denied" before it starts. The guest's /run is a tmpfs of its own, so the copy stays there.
std::string updateForAnyUser()
{
    constexpr fs::perms kOpenToAll = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec;
    static const std::string copy = [] {
        const fs::path folder = "/run/vlx-user";
        fs::create_directories(folder);
        fs::permissions(folder, kOpenToAll);
        const fs::path program = folder / "vlx730-update";
        fs::copy_file(VLX730_UPDATE_PATH, program, fs::copy_options::overwrite_existing);
        // A build made under umask 077 leaves the program itself closed to others as well.
        fs::permissions(program, kOpenToAll);
        return program.string();
    }();
    return copy;
}

// Why the user that `asUser` (a setpriv command line) switches to cannot use `path` as `test`
// checks it (-r, -w, -x): the first folder on the way it may not enter, or the path itself.
// Empty when it can.
std::string closedToUser(const std::string& asUser, const fs::path& path, const std::string& test)
{
    const auto can = [&](const fs::path& p, const std::string& t) {
        return testsupport::runCommand(asUser + " test " + t + " '" + p.string() + "'").exitStatus == 0;
    };
    if (can(path, test)) return {};
    fs::path walked;
    for (const auto& part : path.parent_path()) {
        walked /= part;
        if (!can(walked, "-x")) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(fs::status(walked).permissions()) & 07777u);
            return "the folder " + walked.string() + " (mode " + mode + ") is closed to the user, so it cannot reach " +
                   path.string();
        }
    }
    return "the user fails `test " + test + "` on " + path.string();
}

struct ProcessRun : testsupport::CommandResult {
    picojson::object json;
    double number(const std::string& key) const
    {
        auto it = json.find(key);
        return it != json.end() && it->second.is<double>() ? it->second.get<double>() : -99999;
    }
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        auto it = json.find("boxes");
        if (it != json.end() && it->second.is<picojson::array>())
            for (const auto& e : it->second.get<picojson::array>()) out.push_back(e.is<std::string>() ? e.get<std::string>() : "?");
        return out;
    }
};

// Runs a command line, prints it with its time, and reads vlx730-update's JSON summary.
ProcessRun runShell(const std::string& command)
{
    ProcessRun r;
    static_cast<testsupport::CommandResult&>(r) = testsupport::runCommand(command);
    r.json = testsupport::lastJsonLine(r.output);
    std::printf("[ scenario ] %s\n[  figures ] %.1f s, exit %d\n", command.c_str(), r.seconds, r.exitStatus);
    return r;
}

class KernelBed : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        // 40 blocks of a pattern that no two blocks share.
        std::string image(40 * 4096 - 123, '\0');
        uint32_t x = 0x2468ACE1;
        for (auto& b : image) {
            x = x * 1103515245u + 12345u;
            b = static_cast<char>(x >> 16);
        }
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << image;
    }
    fs::path path(const std::string& name) const { return m_dir / name; }

    // vlx730-sim --gadget SIM_ARGS -- COMMAND, with the frame log and the image check on.
    std::string simulate(const std::string& simArgs, const std::string& command) const
    {
        std::ostringstream cmd;
        cmd << VLX730_SIM_PATH << " --gadget --version 0.90 --version-after 1.00 --frame-log " << path("frames.log")
            << " " << simArgs << " -- " << command;
        return cmd.str();
    }
    // vlx730-update on the test package, answering No to every question.
    std::string update(const std::string& extra = "", const std::string& program = VLX730_UPDATE_PATH) const
    {
        return program + " --package " + m_dir.string() + " --json " + extra + " </dev/null";
    }

    testsupport::ScratchFolder m_scratch{"vlx-kernel"};
    const fs::path m_dir = m_scratch.path();
};

// The confirmed update with its settings check, and the unit's image compared byte for byte.
TEST_F(KernelBed, ConfirmedUpdateWithSettingsCheck)
{
    const ProcessRun r = runShell(simulate("--restart-down 3000 --expect-image " + path("firm.bin").string() +
                                        " --setting RNSRV.HTTPINT=60 --setting RCURP.ENABLE=1 --setting RCURP.ROUTE=1"
                                        " --setting RWARP.ENABLE=0",
                                    update()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.number("serial"), 0x00012AB3);
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::FtpHttpAdvisory)});
    EXPECT_NE(readFile(path("frames.log")).find(" command "), std::string::npos) << "the settings check ran";
}

// The unit stays off USB for 15 s after its restart; the read-back waits for it.
TEST_F(KernelBed, UnitAwayFifteenSecondsAfterRestart)
{
    const ProcessRun r = runShell(simulate("--restart-down 15000", update()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::UpdateSucceeded)});
}

// A foreign CDC-ACM device plugs in while the unit restarts and takes the freed ttyACM numbers:
// the unit comes back under other numbers, the update is confirmed, and the foreign device
// receives nothing.
TEST_F(KernelBed, ForeignDeviceTakesTheOldNumbersDuringRestart)
{
    // After the run, while the gadgets still exist: which device each ttyACM belongs to.
    const std::string listTtys =
        "for t in /sys/class/tty/ttyACM*; do d=$(readlink -f $t/device/..); "
        "echo \"${t##*/} $(cat $d/idVendor):$(cat $d/idProduct) $(cat $t/device/bInterfaceNumber)\"; done > " +
        path("ttys.txt").string();
    const ProcessRun r = runShell(simulate("--restart-down 4000 --foreign-on-restart --foreign-log " + path("foreign.bin").string(),
                                    "sh -c '" + update() + "; rc=$?; " + listTtys + "; exit $rc'"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.number("status"), 0);
    EXPECT_EQ(r.number("port"), 1);
    EXPECT_TRUE(fs::exists(path("foreign.bin")));
    EXPECT_EQ(fs::file_size(path("foreign.bin")), 0u) << "the foreign device received bytes";
    const std::string ttys = readFile(path("ttys.txt"));
    std::printf("%s", ttys.c_str());
    EXPECT_NE(ttys.find("ttyACM0 0403:6001"), std::string::npos) << "the foreign device took the unit's old number";
    EXPECT_EQ(ttys.find("ttyACM0 2e4b:0501"), std::string::npos);
}

// The unit is pulled out for good in the middle of the transfer: a final code, no hang.
TEST_F(KernelBed, UnitPulledOutMidTransfer)
{
    const ProcessRun r = runShell(simulate("--unplug-after-block 10", update()));
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    const double status = r.number("status");
    EXPECT_TRUE(status == -1 || status == -10 || status == -11) << status;
    EXPECT_LT(r.seconds, 60) << "the run ended without waiting for the unit to come back";
}

// Two units: refused, and neither receives a byte.
TEST_F(KernelBed, TwoUnitsAreRefused)
{
    const ProcessRun r = runShell(simulate("--add-unit 00012AB4", update()));
    EXPECT_EQ(r.exitStatus, 2) << r.output;
    EXPECT_EQ(r.boxes(), std::vector<std::string>{text(StringId::SeveralUnits)});
    EXPECT_EQ(readFile(path("frames.log")), "");
}

// `info` on a gadget unit: its version and its settings come through the kernel's CDC-ACM
// ttys, its FTP password stays on it, and it receives the version request and nothing else
// on its USB-serial link.
TEST_F(KernelBed, InfoReadsTheGadgetUnit)
{
    const ProcessRun r = runShell(simulate("--setting RNSRV.FTPPW=Zq81pw7x --setting RNSRV.HTTPINT=60"
                                           " --setting RCURP.ENABLE=1 --setting RCURP.ROUTE=1",
                                           std::string(VLX730_UPDATE_PATH) + " info --json </dev/null"));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_EQ(r.json.count("state") ? r.json.at("state").to_str() : "", "read") << r.output;
    EXPECT_EQ(r.number("serial"), 0x00012AB3);
    EXPECT_EQ(r.json.count("firmware_version") ? r.json.at("firmware_version").to_str() : "", "0.90") << r.output;
    EXPECT_TRUE(r.json.count("advisory") && r.json.at("advisory").is<bool>() && r.json.at("advisory").get<bool>())
        << r.output;
    EXPECT_EQ(r.output.find("Zq81pw7x"), std::string::npos) << r.output;
    const testsupport::RequestCounts requests(readFile(path("frames.log")));
    EXPECT_EQ(requests.readBacks, 1);
    EXPECT_EQ(requests.waits + requests.blocks + requests.restarts, 0);
}

// A session recorded on the gadget unit replays on a gadget unit: the recording's unit, with
// its restart and its renumbering on the way, answers the same program's requests, and the run
// ends as the recorded one did.
TEST_F(KernelBed, RecordedSessionReplaysOnTheGadget)
{
    const ProcessRun recorded = runShell(simulate("--restart-down 2000", update("--record " + path("gadget.jsonl").string())));
    ASSERT_EQ(recorded.exitStatus, 0) << recorded.output;
    ASSERT_EQ(recorded.number("status"), 0);
    ASSERT_TRUE(fs::exists(path("gadget.jsonl")));

    const ProcessRun replayed = runShell(std::string(VLX730_SIM_PATH) + " --gadget --replay " + path("gadget.jsonl").string() +
                                         " --frame-log " + path("replayed.log").string() + " -- " + update());
    EXPECT_EQ(replayed.exitStatus, 0) << replayed.output;
    EXPECT_EQ(replayed.number("status"), 0) << replayed.output;
    const testsupport::RequestCounts before(readFile(path("frames.log")));
    const testsupport::RequestCounts after(readFile(path("replayed.log")));
    EXPECT_EQ(after.waits, before.waits);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.restarts, before.restarts);
    EXPECT_EQ(after.readBacks, before.readBacks);
}

// A second run started while the first is in its pause after the transfer (port closed) is
// refused: the unit receives exactly one run's requests. The script holds the first run in its
// pause once it has reported its last block, and starts the second; the runs' own events show
// that the second one started after that block and was refused before the restart request.
TEST_F(KernelBed, SecondRunDuringThePauseIsRefused)
{
    const ProcessRun r = runShell(simulate("--restart-down 2000", std::string("sh ") + VLX730_KERNEL_TEST_DIR + "/second_run_in_pause.sh " +
                                                               VLX730_UPDATE_PATH + " " + m_dir.string() + " " + m_dir.string()));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    const std::string status = readFile(path("status.txt"));
    EXPECT_NE(status.find("first 0"), std::string::npos) << status;
    EXPECT_NE(status.find("second 2"), std::string::npos) << status << readFile(path("second.txt"));
    EXPECT_NE(readFile(path("second.txt")).find(text(StringId::UnitBusy)), std::string::npos);

    const auto first = progressEvents(path("first.err"));
    const auto second = progressEvents(path("second.err"));
    const double lastBlock = eventTime(first, "block", [](const picojson::object& e) {
        return numberField(e, "index") + 1 == numberField(e, "count");
    });
    const double restart = eventTime(first, "restart");
    const double secondStart = eventTime(second, "image");
    const double secondRefused = eventTime(second, "discovery");
    const std::string events = "first run:\n" + readFile(path("first.err")) + "second run:\n" + readFile(path("second.err"));
    ASSERT_TRUE(lastBlock > 0 && restart > 0 && secondStart > 0 && secondRefused > 0) << events;
    std::printf("[  figures ] second run started %.0f ms after the last block, refused %.0f ms before the restart "
                "request\n", secondStart - lastBlock, restart - secondRefused);
    EXPECT_GE(secondStart, lastBlock) << "the second run started during the transfer\n" << events;
    EXPECT_LT(secondRefused, restart) << "the second run was refused after the pause\n" << events;

    // The unit received one run's requests.
    const testsupport::RequestCounts requests(readFile(path("frames.log")));
    EXPECT_EQ(requests.waits, 1);
    EXPECT_EQ(requests.blocks, 40);
    EXPECT_EQ(requests.restarts, 1);
}

// The project's udev rule, applied by the guest's systemd-udevd to a plugged-in unit.
TEST_F(KernelBed, UdevRuleAppliesToTheUnitsTtys)
{
    const std::string probe = "sh -c 'udevadm settle; for t in /dev/ttyACM0 /dev/ttyACM1; do udevadm info -q property $t; "
                              "udevadm info -q all $t | grep -i tags; done; ls /dev/serial/by-id/'";
    const ProcessRun r = runShell(simulate("", probe));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    size_t ignores = 0;
    for (size_t at = 0; (at = r.output.find("ID_MM_DEVICE_IGNORE=1", at)) != std::string::npos; ++at) ++ignores;
    EXPECT_EQ(ignores, 2u) << r.output;
    EXPECT_NE(r.output.find("uaccess"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("00012AB3-if00"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("00012AB3-if02"), std::string::npos) << r.output;
}

} // namespace

namespace {

// A station on the real USB stack: the kernel's uevents wake it. Two units plugged in one
// after another: the first is confirmed, the second rejects a block. The quiet time that
// ends a unit's turn outlasts the run's own pauses (5 s after the transfer, 10 s after the
// restart).
TEST_F(KernelBed, StationTakesUnitsInTurn)
{
    const std::string history = path("history.db").string();
    const ProcessRun r = runShell(simulate("--restart-down 3000 --add-unit 00012AB4 --fail-block 00012AB4:1 --in-turn "
                                           "--in-turn-quiet 15000 --interrupt-when-done",
                                           update("--station --history " + history)));
    EXPECT_EQ(r.exitStatus, 1) << r.output;
    EXPECT_NE(r.output.find("unit 00012AB3: confirmed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unit 00012AB4: not-confirmed (status -12)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Station summary"), std::string::npos) << r.output;

    const ProcessRun records = runShell(std::string(VLX730_UPDATE_PATH) + " history --history " + history);
    EXPECT_NE(records.output.find("00012AB3  port"), std::string::npos) << records.output;
    EXPECT_NE(records.output.find("status -12"), std::string::npos) << records.output;
}

} // namespace

namespace {

using testsupport::parseJsonObject;
using testsupport::splitLines;

bool nullField(const picojson::object& o, const std::string& key)
{
    auto it = o.find(key);
    return it != o.end() && it->second.is<picojson::null>();
}

// What the station said about its units, for the test's log.
void showStationLines(const std::string& output)
{
    for (const auto& line : splitLines(output))
        if (line.rfind("vlx730-update: unit", 0) == 0 || line.rfind("vlx730-update: unplug", 0) == 0)
            std::printf("[  station ] %s\n", line.c_str());
}

// When the unit received its first wait request: ms after the sim plugged its units in
// (the frame log's clock), -1 when it never did.
long firstWaitRequestMs(const std::string& frameLog)
{
    for (const auto& line : splitLines(frameLog))
        if (line.find(" serial ") != std::string::npos &&
            line.find(testsupport::RequestCounts::hexOf("EWAIT:")) != std::string::npos)
            return std::stol(line);
    return -1;
}

// The requests the units received, one line each ("<ms> <unit> <request>"; a run of blocks as
// one line), to see where the time went when a scenario fails on a slow guest.
std::string requestTimeline(const std::string& frameLog)
{
    static const std::vector<std::pair<std::string, std::string>> kinds = {
        {"EWAIT:", "wait"}, {"EFIRM:", "block"}, {"RESTART", "restart"}, {"RUINF", "read-back"}, {"EINIT", "warning"}};
    std::string out;
    std::string blocksFrom;
    int blocks = 0;
    const auto endBlocks = [&] {
        if (blocks > 0) out += blocksFrom + " " + std::to_string(blocks) + " blocks\n";
        blocks = 0;
    };
    for (const auto& line : splitLines(frameLog)) {
        std::istringstream in(line);
        std::string ms, unit, channel, size, hex;
        in >> ms >> unit >> channel >> size >> hex;
        std::string kind = channel == "serial" ? "other" : "command channel";
        for (const auto& [request, name] : kinds)
            if (channel == "serial" && hex.find(testsupport::RequestCounts::hexOf(request)) != std::string::npos) {
                kind = name;
                break;
            }
        if (kind == "block") {
            if (blocks++ == 0) blocksFrom = ms + " " + unit;
            continue;
        }
        endBlocks();
        out += ms + " " + unit + " " + kind + "\n";
    }
    endBlocks();
    return out;
}

// The station's behaviour towards pluggings, on the real kernel and udev. All tests of this
// fixture run in one guest, one after another (one ctest entry): each sim run makes its
// gadgets and removes them when its command ends, so none leaves a unit behind for the next.
class KernelStation : public KernelBed {
protected:
    // The station with its waits shortened `scale` times (the unit's own timings stay real).
    std::string station(const std::string& extra, int scale = 10, const std::string& program = VLX730_UPDATE_PATH) const
    {
        return "env VLX730_TIME_SCALE=" + std::to_string(scale) + " " + update("--station " + extra, program);
    }
    // The history's records, oldest first, as `vlx730-update history --json` lists them.
    std::vector<picojson::object> records(const fs::path& history) const
    {
        const auto listed = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history --json --history " +
                                                    history.string());
        std::printf("%s", listed.output.c_str());
        std::vector<picojson::object> out;
        for (const auto& line : splitLines(listed.output))
            if (auto o = parseJsonObject(line); !o.empty()) out.push_back(std::move(o));
        return out;
    }
    testsupport::RequestCounts requests() const { return testsupport::RequestCounts(readFile(path("frames.log"))); }
    std::string timeline() const { return "requests:\n" + requestTimeline(readFile(path("frames.log"))); }
};

// Each plugging is updated once: a unit that failed and stays plugged is left alone until it is
// pulled out; plugged in again (the sim pulls it and plugs it back), it gets its second run.
// The sim pulls a unit once it has been quiet for 8 s: a run's tries of a block come well
// within that even in the emulated guest of a loaded machine, where 3 s cut runs short.
TEST_F(KernelStation, EachPluggingIsUpdatedOnce)
{
    const fs::path history = path("history.db");
    const ProcessRun r = runShell(simulate("--fail-block 00012AB3:1 --in-turn --replug 1 --in-turn-quiet 8000 "
                                           "--interrupt-when-done",
                                           station("--history " + history.string())) +
                                  " 2>&1");
    showStationLines(r.output);
    EXPECT_EQ(r.exitStatus, 1) << r.output << timeline();
    EXPECT_EQ(requests().waits, 2) << "one run per plugging\n" << timeline();
    EXPECT_NE(r.output.find("vlx730-update: unplug unit 00012AB3"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3: not-confirmed (status -12)\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3: not-confirmed (status -12), run 2 of this unit"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("  units            1\n  runs             2\n"), std::string::npos) << r.output;

    const auto listed = records(history);
    ASSERT_EQ(listed.size(), 2u);
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(textField(listed[i], "serial"), "00012AB3");
        EXPECT_EQ(textField(listed[i], "outcome"), "not-confirmed");
        EXPECT_EQ(numberField(listed[i], "status"), -12);
        EXPECT_EQ(numberField(listed[i], "attempt"), static_cast<double>(i + 1));
    }
}

// The unit restarts for longer than the read-back waits (-17) and comes back on its own a few
// seconds later: the same plugging, which the station does not run again. The station is
// interrupted 5 s (50 s of its shortened time) after it has said that the unit is back, time
// enough for a run it started wrongly to reach the unit.
TEST_F(KernelStation, UnitBackByItselfIsNotRunAgain)
{
    const ProcessRun r = runShell(simulate("--restart-down 9000", std::string("sh ") + VLX730_KERNEL_TEST_DIR +
                                                                      "/interrupt_when_logged.sh " +
                                                                      path("station.txt").string() +
                                                                      " 'came back by itself' 5 120 " +
                                                                      station("--no-history")) +
                                  " 2>&1");
    showStationLines(r.output);
    EXPECT_EQ(r.exitStatus, 1) << r.output << timeline();
    EXPECT_EQ(requests().waits, 1) << timeline();
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3: not-confirmed (status -17)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3 came back by itself after its run;"), std::string::npos)
        << r.output;
}

// While it exists, udev runs a slow program on every ttyACM added, before it applies the
// group and mode of the ttys: for that long a user with access through the group only cannot
// open them.
class SlowUdevRule {
public:
    SlowUdevRule()
    {
        fs::create_directories(m_rule.parent_path());
        std::ofstream(m_rule) << "ACTION==\"add\", SUBSYSTEM==\"tty\", KERNEL==\"ttyACM*\", PROGRAM=\"/bin/sleep 4\"\n";
        reload();
    }
    ~SlowUdevRule()
    {
        std::error_code ignored;
        fs::remove(m_rule, ignored);
        reload();
    }
    SlowUdevRule(const SlowUdevRule&) = delete;
    SlowUdevRule& operator=(const SlowUdevRule&) = delete;

private:
    static void reload() { testsupport::runCommand("udevadm control --reload-rules 2>&1"); }
    const fs::path m_rule{"/run/udev/rules.d/99-vlx-slow.rules"};
};

// A unit plugged in while udev still applies its rules: the station, run by a user who may
// open the ttys only through the dialout group udev gives them, waits until udev is done
// instead of refusing the unit, and updates it. Waits are shortened 5 times only, so that the
// read-back (10 s here) also outlasts the 4 s udev takes again when the unit comes back from
// its restart.
TEST_F(KernelStation, WaitsForUdevToSetUpTheTty)
{
    const group* dialout = ::getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    constexpr int kNobody = 65534;
    // The package readable, the history and the run locks writable by that user.
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"UpDateMng.txt", "firm.bin"})
        fs::permissions(path(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
    const fs::path own = path("nobody");
    const fs::path locks = path("locks");
    fs::create_directories(own);
    fs::create_directories(locks);
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
    fs::permissions(locks, fs::perms::all | fs::perms::sticky_bit);
    const fs::path history = own / "history.db";

    const std::string asNobody = "setpriv --reuid=" + std::to_string(kNobody) + " --regid=" +
                                 std::to_string(kNobody) + " --groups=" + std::to_string(dialout->gr_gid) +
                                 " --inh-caps=-all";
    const std::string program = updateForAnyUser();
    for (const auto& [needed, test] : std::vector<std::pair<fs::path, std::string>>{
             {program, "-x"}, {path("UpDateMng.txt"), "-r"}, {path("firm.bin"), "-r"}, {own, "-w"}, {locks, "-w"}})
        ASSERT_EQ(closedToUser(asNobody, needed, test), "");

    const SlowUdevRule slowUdev;
    // The unit goes once it has been quiet for longer than any pause of the run (the longest:
    // from the restart request to the read-back, the restart, the new enumeration and 4 s of
    // udev, 5 to 7 s on an idle machine, over 12 s on a loaded one); the timeout only guards
    // against a station that never takes the unit.
    const ProcessRun r = runShell(simulate("--restart-down 500 --in-turn --in-turn-quiet 20000 --interrupt-when-done",
                                           "timeout --preserve-status -s INT 150 " + asNobody +
                                               " env VLX730_LOCK_DIR=" + locks.string() + " " +
                                               station("--history " + history.string(), 5, program)) +
                                  " 2>&1");
    showStationLines(r.output);
    EXPECT_EQ(r.exitStatus, 0) << r.output << timeline();
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3: confirmed (status 0)"), std::string::npos);
    const long transferMs = firstWaitRequestMs(readFile(path("frames.log")));
    std::printf("[  figures ] the transfer began %.1f s after the unit was plugged in\n",
                static_cast<double>(transferMs) / 1000.0);
    EXPECT_GE(transferMs, 4000) << "udev held the tty back for 4 s";

    // One run, no refusal while udev was busy.
    const auto listed = records(history);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(textField(listed[0], "outcome"), "confirmed");
}

// A run killed outright mid-transfer: its record stays "running" with no status, and the
// history is intact.
TEST_F(KernelStation, KilledRunStaysRunningInHistory)
{
    const fs::path history = path("history.db");
    // Killed once block 5 is accepted; the 34 blocks left take over 3 s at 100 ms per reply.
    const std::string killed = std::string("sh ") + VLX730_TEST_COMMON_DIR + "/kill_mid_transfer.sh " +
                               path("progress.txt").string() + " env VLX730_TIME_SCALE=10 " + VLX730_UPDATE_PATH +
                               " --package " + m_dir.string() + " --history " + history.string();
    const ProcessRun r = runShell(simulate("--latency 100", killed));
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    EXPECT_NE(r.output.find("killed 137"), std::string::npos) << r.output << readFile(path("progress.txt"));
    const int blocks = requests().blocks;
    std::printf("[  figures ] the unit received %d blocks\n", blocks);
    EXPECT_GT(blocks, 0) << "killed before the transfer";
    EXPECT_LT(blocks, 40) << "killed after the transfer";

    const auto listed = records(history);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(textField(listed[0], "outcome"), "running");
    EXPECT_TRUE(nullField(listed[0], "status"));

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    std::string integrity;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        integrity = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
    EXPECT_EQ(integrity, "ok");
}

// The image file is replaced with another one while the station runs: both units get the
// bytes read at start-up (the sim checks each unit's image against the original). The file is
// replaced once the station has reported reading it, and before the second unit's run, which
// begins after the first unit's turn. A unit's turn ends after 15 s without a request: in a
// busy guest the read-back comes 2 s after the restart request and the settings check 2.5 s
// after that, on a loaded machine several times that, and a turn ended early would leave the
// read-back without its unit.
TEST_F(KernelStation, ImageReplacedDuringTheStationChangesNothing)
{
    fs::copy_file(path("firm.bin"), path("original.bin"));
    std::string other = readFile(path("firm.bin"));
    for (auto& b : other) b = static_cast<char>(~b);
    std::ofstream(path("other.bin"), std::ios::binary) << other;

    // The station's standard error, with its events, goes to events.txt. Once the file has been
    // replaced, replaced.txt gets the number of lines events.txt had then: the events are
    // written in order, which tells what came before the replacement and what after (the
    // station's shortened time makes the events' own times useless for that).
    const std::string events = path("events.txt").string();
    const std::string replaceOnceRead = "(n=0; until grep -q event.:.image " + events + " || [ $n -ge 600 ]; do "
                                        "sleep 0.1; n=$((n + 1)); done; mv " + path("other.bin").string() + " " +
                                        path("firm.bin").string() + "; wc -l <" + events + " >" +
                                        path("replaced.txt").string() + ") & ";
    const ProcessRun r = runShell(simulate("--restart-down 300 --add-unit 00012AB4 --in-turn --in-turn-quiet 15000 "
                                           "--interrupt-when-done --expect-image " + path("original.bin").string(),
                                           "sh -c '" + replaceOnceRead + "exec " +
                                               station("--no-history --progress json") + " 2>" + events + "'") +
                                  " 2>&1");
    const std::string said = r.output + "station's standard error:\n" + readFile(events) + timeline();
    showStationLines(r.output);
    EXPECT_EQ(r.exitStatus, 0) << said;
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB3: confirmed (status 0)"), std::string::npos) << said;
    EXPECT_NE(r.output.find("vlx730-update: unit 00012AB4: confirmed (status 0)"), std::string::npos) << said;
    EXPECT_EQ(readFile(path("firm.bin")), other) << "the file was replaced during the station";

    // Where the image was read, and where the second unit's transfer began: line numbers of
    // events.txt, counted from 1 (0: not there).
    const auto lines = splitLines(readFile(events));
    const auto lineOf = [&](const std::string& event, const std::string& serial) -> size_t {
        for (size_t i = 0; i < lines.size(); ++i) {
            const auto o = parseJsonObject(lines[i]);
            if (textField(o, "event") == event && (serial.empty() || textField(o, "serial") == serial)) return i + 1;
        }
        return 0;
    };
    const size_t imageRead = lineOf("image", "");
    const size_t secondUnitRun = lineOf("wait", "00012AB4");
    const size_t replacedAfter = static_cast<size_t>(std::atol(readFile(path("replaced.txt")).c_str()));
    EXPECT_TRUE(imageRead > 0 && imageRead <= replacedAfter) << "the file was replaced before the station read it\n"
                                                            << said;
    EXPECT_GT(secondUnitRun, replacedAfter) << "no unit was updated after the file was replaced\n" << said;
}

// A package signed with a key the run trusts is confirmed and its signer named; the same
// package with one byte of its image changed is refused before the unit receives a byte.
TEST_F(KernelStation, SignedPackageConfirmedAndTamperedOneRefused)
{
    const fs::path keys = path("keys");
    fs::create_directories(keys);
    const std::string sign = "minisign -G -W -p " + (keys / "vendor.pub").string() + " -s " + path("vendor.key").string() +
                             " >/dev/null && cd " + m_dir.string() +
                             " && sha256sum UpDateMng.txt firm.bin > SHA256SUMS && minisign -S -s " +
                             path("vendor.key").string() + " -m SHA256SUMS -t 'kernel bed release' >/dev/null";
    ASSERT_EQ(testsupport::runCommand("sh -c \"" + sign + "\"").exitStatus, 0) << "minisign is missing or failed";

    const std::string trusting = "--trusted-keys " + keys.string();
    const ProcessRun signedRun =
        runShell(simulate("--restart-down 2000 --expect-image " + path("firm.bin").string(), update(trusting)));
    EXPECT_EQ(signedRun.exitStatus, 0) << signedRun.output;
    EXPECT_EQ(signedRun.number("status"), 0) << signedRun.output;
    const auto signature = signedRun.json.find("signature");
    ASSERT_TRUE(signature != signedRun.json.end() && signature->second.is<picojson::object>()) << signedRun.output;
    EXPECT_EQ(textField(signature->second.get<picojson::object>(), "comment"), "kernel bed release");

    std::ofstream(path("firm.bin"), std::ios::binary | std::ios::app) << 'x';
    fs::remove(path("frames.log"));
    const ProcessRun tampered = runShell(simulate("--restart-down 2000", update(trusting)));
    EXPECT_EQ(tampered.exitStatus, 2) << tampered.output;
    EXPECT_EQ(textField(tampered.json, "reason"), "manifest-mismatch") << tampered.output;
    EXPECT_EQ(readFile(path("frames.log")), "") << "the unit received bytes of a refused package";
}

// The frame log's lines of one unit.
std::string framesOf(const std::string& frameLog, const std::string& serial)
{
    std::string out;
    for (const auto& line : splitLines(frameLog))
        if (line.find(" " + serial + " ") != std::string::npos) out += line + "\n";
    return out;
}

// Four units plugged in together, each on a UDC of its own, and a gang station of four slots:
// every unit gets a worker and a slot of its own, the four runs go on at the same time, and
// every unit receives exactly one run's requests and ends up holding exactly the image (the
// sim checks each unit's image against the file). Requests that reached the wrong unit would
// show as a second run on one unit and a missing or broken run on another. The station is
// interrupted once its four results are printed.
TEST_F(KernelStation, GangUpdatesFourUnitsAtOnce)
{
    const std::vector<std::string> serials = {"00012AB3", "00012AB4", "00012AB5", "00012AB6"};
    // 16 blocks: four runs side by side on the guest's two CPUs stay short.
    constexpr int kBlocks = 16;
    const std::string image = readFile(path("firm.bin")).substr(0, kBlocks * 4096 - 123);
    std::ofstream(path("firm.bin"), std::ios::binary | std::ios::trunc) << image;
    const fs::path history = path("history.db");
    const std::string out = path("gang-out.txt").string();
    const std::string err = path("gang-err.txt").string();
    // The result lines are looked for twice a second (a process started costs the emulated guest
    // more than that). A station without its four results after 240 looks (two minutes or
    // more) is interrupted twice, which aborts the runs still going.
    const std::string results = "$(grep -cE \"^slot [0-9]+ unit [0-9A-F]+: (OK|FAIL)\" " + out + ")";
    const std::string script = station("--gang 4 --history " + history.string(), 5) + " >" + out + " 2>" + err +
                               " & pid=$!; n=0; until [ " + results + " -ge 4 ] || [ $n -ge 240 ]; do "
                               "kill -0 $pid 2>/dev/null || break; sleep 0.5; n=$((n + 1)); done; "
                               "kill -INT $pid 2>/dev/null; [ $n -lt 240 ] || { sleep 1; kill -INT $pid; }; "
                               "wait $pid; rc=$?; cat " + out + "; exit $rc";
    const ProcessRun r = runShell(simulate("--restart-down 300 --add-unit 00012AB4 --add-unit 00012AB5 --add-unit 00012AB6 "
                                           "--expect-image " + path("firm.bin").string(),
                                           "sh -c '" + script + "'") +
                                  " 2>&1");
    const std::string said = r.output + "station's standard error:\n" + readFile(err) + timeline();
    for (const auto& line : splitLines(r.output))
        if (line.rfind("slot ", 0) == 0 && (line.find(": OK") != std::string::npos || line.find(": FAIL") != std::string::npos))
            std::printf("[  station ] %s\n", line.c_str());
    EXPECT_EQ(r.exitStatus, 0) << said;
    EXPECT_EQ(r.number("units"), 4) << said;
    EXPECT_EQ(r.number("confirmed"), 4) << said;
    EXPECT_EQ(r.number("failed"), 0) << said;
    EXPECT_EQ(r.number("exit"), 0) << said;

    // Each unit: one run's requests, and its run (first request to last) under way at a moment
    // when the other three were too. (The transfers themselves take a fraction of a second on
    // an idle machine, shorter than the spread of the workers' starts, so they need not meet.)
    const std::string frames = readFile(path("frames.log"));
    long allFrom = 0, allTo = -1;
    for (const auto& serial : serials) {
        SCOPED_TRACE(serial);
        const std::string own = framesOf(frames, serial);
        const testsupport::RequestCounts requests(own);
        EXPECT_EQ(requests.waits, 1) << said;
        EXPECT_EQ(requests.blocks, kBlocks) << said;
        EXPECT_EQ(requests.restarts, 1) << said;
        EXPECT_GE(requests.readBacks, 1) << said;
        const auto lines = splitLines(own);
        if (lines.empty()) continue;
        const long first = std::stol(lines.front()), last = std::stol(lines.back());
        std::printf("[  figures ] unit %s: requests from %.1f s to %.1f s\n", serial.c_str(),
                    static_cast<double>(first) / 1000.0, static_cast<double>(last) / 1000.0);
        allFrom = std::max(allFrom, first);
        allTo = allTo < 0 ? last : std::min(allTo, last);
    }
    std::printf("[  figures ] all four runs under way for %.1f s\n", static_cast<double>(allTo - allFrom) / 1000.0);
    EXPECT_LT(allFrom, allTo) << "the four runs were never under way at the same time\n" << said;

    std::set<int> slots;
    std::set<std::string> recorded;
    std::string error;
    const auto opened = RunHistory::open(history.string(), error);
    ASSERT_TRUE(opened) << error;
    const auto listed = opened->list("", "", error);
    ASSERT_TRUE(listed) << error;
    ASSERT_EQ(listed->size(), 4u) << said;
    for (const auto& record : *listed) {
        SCOPED_TRACE(record.serial);
        recorded.insert(record.serial);
        EXPECT_EQ(record.outcome, "confirmed");
        ASSERT_TRUE(record.slot.has_value());
        slots.insert(*record.slot);
    }
    EXPECT_EQ(recorded, std::set<std::string>(serials.begin(), serials.end()));
    EXPECT_EQ(slots, (std::set<int>{1, 2, 3, 4}));
}

} // namespace

namespace {

// A user who may not open the unit's ttys: udev leaves them root:dialout 0660, and with
// nobody at the machine's seat the rule's uaccess tag grants no one. Discovery names the tty
// and the ways out instead of reporting no unit; the same user in dialout updates the unit.
class KernelStationAccess : public KernelBed {
protected:
    void SetUp() override
    {
        KernelBed::SetUp();
        // The other user reads the package.
        fs::permissions(path(""), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    }
    // User nobody, in no group, or in dialout as well.
    static std::string asNobody(bool inDialout)
    {
        const struct group* dialout = ::getgrnam("dialout");
        const std::string groups =
            inDialout && dialout ? "--groups=" + std::to_string(dialout->gr_gid) : std::string("--clear-groups");
        return "setpriv --reuid=65534 --regid=65534 " + groups;
    }
    // vlx730-update as that user.
    std::string updateAsNobody(bool inDialout) const
    {
        return asNobody(inDialout) + " env -u XDG_RUNTIME_DIR " + update("--no-history", updateForAnyUser());
    }
};

TEST_F(KernelStationAccess, NoRightsIsNamed)
{
    ASSERT_NE(::getgrnam("dialout"), nullptr) << "the guest has no dialout group";
    for (const auto& [needed, test] : std::vector<std::pair<fs::path, std::string>>{
             {updateForAnyUser(), "-x"}, {path("UpDateMng.txt"), "-r"}, {path("firm.bin"), "-r"}})
        ASSERT_EQ(closedToUser(asNobody(false), needed, test), "");
    const ProcessRun denied = runShell(simulate("--restart-down 2000", "sh -c 'udevadm settle; " + updateAsNobody(false) + "'"));
    EXPECT_EQ(denied.exitStatus, 2) << denied.output;
    EXPECT_EQ(denied.number("port"), -5) << denied.output;
    EXPECT_EQ(denied.json.count("reason") ? denied.json.at("reason").to_str() : "", "no-access") << denied.output;
    EXPECT_EQ(denied.boxes(),
              std::vector<std::string>{vlx::toUtf8(FillTextTemplate(LoadString(StringId::NoAccess), u"/dev/ttyACM0"))})
        << denied.output;
    EXPECT_EQ(readFile(path("frames.log")), "") << "nothing reaches a unit the user may not open";

    const ProcessRun allowed = runShell(simulate("--restart-down 2000", "sh -c 'udevadm settle; " + updateAsNobody(true) + "'"));
    EXPECT_EQ(allowed.exitStatus, 0) << allowed.output;
    EXPECT_EQ(allowed.number("status"), 0) << allowed.output;
}

} // namespace

