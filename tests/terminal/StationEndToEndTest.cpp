// vlx730-update run inside vlx730-sim for the production options: choosing a unit by serial
// number, the image check, the history database, progress events and the station loop.
#include "app/StringTable.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"
#include "station/SealedImage.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/SignedPackages.h"

#include <gtest/gtest.h>
#include <picojson.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const std::string kImageSha256 = "b7f2e1a1f0c3a7ba1e3d4e29d73a5fd5cb61d0f47a7f37e5d5b7d0ad6e0aa9b0"; // not the image's

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
    picojson::object json;   // the last line of stdout, when it is JSON
};

using testsupport::parseJsonObject;
using testsupport::readFile;
using testsupport::splitLines;

// The figure at the end of the summary line of `output` that starts with `label`.
std::string summaryFigure(const std::string& output, const std::string& label)
{
    const auto at = output.find("Station summary");
    if (at == std::string::npos) return "(no summary)";
    for (const auto& line : splitLines(output.substr(at))) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos || line.compare(start, label.size(), label) != 0) continue;
        return line.substr(line.find_last_of(' ') + 1);
    }
    return "(missing)";
}

class StationEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(9000, '\x42');
        m_history = m_dir / "history.db";
    }
    // Some tests take the write permission away; the scratch folder is removed after this.
    void TearDown() override { ::chmod(m_dir.c_str(), 0700); }

    // vlx730-sim SIM_ARGS -- vlx730-update --package DIR UPDATE_ARGS, waits shortened 100 times.
    RunResult run(const std::string& simArgs, const std::string& updateArgs)
    {
        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH << " --version 0.90 --version-after 1.00 --restart-down 100 "
            << simArgs << " -- " << VLX730_UPDATE_PATH << " --package " << m_dir << ' ' << updateArgs
            << " </dev/null 2>" << (m_dir / "stderr.txt");
        return collect(cmd.str());
    }

    // The same with COMMAND in place of vlx730-update: "{update}" in it stands for
    // vlx730-update --package DIR; waits shortened `scale` times.
    RunResult runCommandLine(const std::string& simArgs, std::string command, int scale = 100)
    {
        const std::string update = std::string(VLX730_UPDATE_PATH) + " --package " + m_dir.string();
        for (size_t at; (at = command.find("{update}")) != std::string::npos;) command.replace(at, 8, update);
        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=" << scale << " " << VLX730_SIM_PATH
            << " --version 0.90 --version-after 1.00 --restart-down 100 " << simArgs << " -- " << command
            << " </dev/null 2>" << (m_dir / "stderr.txt");
        return collect(cmd.str());
    }

    RunResult update(const std::string& args)
    {
        return collect(std::string(VLX730_UPDATE_PATH) + " " + args + " </dev/null 2>" + (m_dir / "stderr.txt").string());
    }

    RunResult collect(const std::string& command)
    {
        RunResult r;
        const auto done = testsupport::runCommand(command);
        r.exitStatus = done.exitStatus;
        r.out = done.output;
        r.err = readFile(m_dir / "stderr.txt");
        const auto all = splitLines(r.out);
        if (!all.empty()) r.json = parseJsonObject(all.back());
        return r;
    }

    // The history as JSON records.
    std::vector<picojson::object> history(const std::string& filter = "")
    {
        RunResult r = update("history --json --history " + m_history.string() + " " + filter);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        std::vector<picojson::object> records;
        for (const auto& line : splitLines(r.out)) records.push_back(parseJsonObject(line));
        return records;
    }

    // "<serial> -> number of frames received" from a vlx730-sim frame log.
    std::map<std::string, int> framesPerUnit()
    {
        std::map<std::string, int> count;
        for (const auto& line : splitLines(readFile(m_dir / "frames.log"))) {
            std::istringstream in(line);
            std::string ms, serial;
            in >> ms >> serial;
            ++count[serial];
        }
        return count;
    }

    testsupport::ScratchFolder m_scratch{"vlx-station"};
    const std::filesystem::path m_dir = m_scratch.path();
    std::filesystem::path m_history;
};

TEST_F(StationEndToEnd, SerialChoosesOneOfSeveralUnitsAndNoOtherIsTouched)
{
    const std::string logs = " --frame-log " + (m_dir / "frames.log").string() + " --port-log " +
                             (m_dir / "ports.log").string();
    RunResult r = run("--add-unit 00012AB4 --add-unit 00012AB5" + logs,
                            "--json --serial 00012ab4 --history " + m_history.string());
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.json["serial"].get<double>(), 0x00012AB4);
    const auto frames = framesPerUnit();
    EXPECT_GT(frames.at("00012AB4"), 3);
    EXPECT_EQ(frames.count("00012AB3"), 0u);
    EXPECT_EQ(frames.count("00012AB5"), 0u);
    // The other units' ttys were never even opened.
    const std::string ports = readFile(m_dir / "ports.log");
    EXPECT_NE(ports.find("00012AB3 opens 0 closes 0"), std::string::npos) << ports;
    EXPECT_NE(ports.find("00012AB5 opens 0 closes 0"), std::string::npos) << ports;

    // A serial number no attached unit has: string 1000, exit 2, nothing sent anywhere.
    RunResult missing = run("--add-unit 00012AB4" + logs, "--json --serial 0000BEEF --no-history");
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_EQ(missing.json["status"].get<double>(), 1000);
    EXPECT_NE(missing.out.find(vlx::toUtf8(LoadString(StringId::NoUnit))), std::string::npos);
    EXPECT_TRUE(framesPerUnit().empty());
}

TEST_F(StationEndToEnd, MalformedValuesAreRefusedWithOneLineAndAHint)
{
    const char* cases[][2] = {
        {"--serial 12AB", "--serial"},
        {"--serial 00012AB3X", "--serial"},
        {"--serial 0001-2AB", "--serial"},
        {"--expect-sha256 abc", "--expect-sha256"},
        {"--progress text", "--progress"},
        {"--history /tmp/h.db --no-history", "--no-history"},
        {"history --serial 100012AB3", "--serial"},   // the history takes 1 to 8 digits
        {"history --serial 12g4", "--serial"},
        {"history --since yesterday", "--since"},
        {"history --since 2026-13-01", "--since"},
        {"history --station", "--station"},
        {"--station --gang 0", "--gang"},
        {"--station --gang 65", "--gang"},
        {"--gang 4", "--gang"},
        {"--station --gang --serial 00012AB3", "--gang"},
        {"--slot 0", "--slot"},
        {"--attempt 0", "--attempt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        RunResult r = update(c[0]);
        EXPECT_EQ(r.exitStatus, 2);
        const auto errLines = splitLines(r.err);
        ASSERT_EQ(errLines.size(), 2u) << r.err;
        EXPECT_NE(errLines[0].find(c[1]), std::string::npos) << r.err;
        EXPECT_NE(errLines[1].find("--help"), std::string::npos);
    }
}

TEST_F(StationEndToEnd, ImageIsCheckedBeforeAnyTraffic)
{
    // The image's SHA-256 as sha256sum prints it.
    FILE* p = ::popen(("sha256sum " + (m_dir / "firm.bin").string()).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char sum[65] = {};
    ASSERT_EQ(std::fread(sum, 1, 64, p), 64u);
    ::pclose(p);
    const std::string logs = " --frame-log " + (m_dir / "frames.log").string();

    RunResult refused = run(logs, "--json --no-history --expect-sha256 " + kImageSha256);
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_NE(refused.err.find("not the expected one"), std::string::npos) << refused.err;
    EXPECT_TRUE(framesPerUnit().empty());
    // The refusal ends with its JSON object like every other one.
    ASSERT_TRUE(refused.json["reason"].is<std::string>()) << refused.out;
    EXPECT_EQ(refused.json["reason"].get<std::string>(), "image-mismatch");
    EXPECT_TRUE(refused.json["port"].is<picojson::null>());

    std::string upper = sum;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    RunResult accepted = run(logs, "--no-history --expect-sha256 " + upper);
    EXPECT_EQ(accepted.exitStatus, 0) << accepted.err;
    EXPECT_NE(accepted.err.find("9000 bytes, SHA-256 " + std::string(sum)), std::string::npos) << accepted.err;
}

TEST_F(StationEndToEnd, ProgressEventsOnStderrAndTheJsonLineUnchanged)
{
    RunResult r = run("--silent-block 1:1", "--json --progress json --no-history");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> events;
    std::vector<picojson::object> blocks;
    for (const auto& line : splitLines(r.err)) {
        if (line.empty() || line[0] != '{') continue;
        auto o = parseJsonObject(line);
        ASSERT_TRUE(o["event"].is<std::string>()) << line;
        const std::string name = o["event"].get<std::string>();
        if (name == "block") blocks.push_back(o);
        if (events.empty() || events.back() != name) events.push_back(name);
    }
    const std::vector<std::string> expected = {"image", "discovery", "wait", "block", "restart", "read-back", "result"};
    EXPECT_EQ(events, expected);
    ASSERT_EQ(blocks.size(), 3u);   // 9000 bytes: three blocks, the second after a retry
    EXPECT_EQ(blocks[2]["index"].get<double>(), 2);
    EXPECT_EQ(blocks[2]["count"].get<double>(), 3);
    EXPECT_EQ(blocks[2]["bytes"].get<double>(), 9000);
    EXPECT_TRUE(blocks[2]["rate"].is<double>());
    // The final result line keeps its keys; history is null when the run needs no record.
    for (const char* key : {"control", "port", "status", "serial", "advisory", "boxes", "area", "history"})
        EXPECT_EQ(r.json.count(key), 1u) << key;
    EXPECT_TRUE(r.json["history"].is<picojson::null>());
}

TEST_F(StationEndToEnd, HistoryRecordsEveryRunAndFilters)
{
    EXPECT_EQ(run("", "--history " + m_history.string()).exitStatus, 0);
    EXPECT_EQ(run("--no-unit", "--history " + m_history.string()).exitStatus, 2);
    EXPECT_EQ(run("--serial 00012AB4 --silent-block 0:1 --silent-block 0:2 --silent-block 0:3",
                  "--history " + m_history.string())
                  .exitStatus,
              1);
    // Time stamps come from the shortened clock, so records are looked up by unit.
    std::map<std::string, picojson::object> bySerial;
    for (const auto& rec : history()) bySerial[rec.at("serial").get<std::string>()] = rec;
    ASSERT_EQ(bySerial.size(), 3u);
    auto first = bySerial["00012AB3"];
    EXPECT_EQ(first["status"].get<double>(), 0);
    EXPECT_EQ(first["outcome"].get<std::string>(), "confirmed");
    EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(bySerial[""]["outcome"].get<std::string>(), "refused");
    EXPECT_EQ(bySerial["00012AB4"]["outcome"].get<std::string>(), "not-confirmed");
    EXPECT_EQ(first["port"].get<double>(), 1);
    EXPECT_EQ(first["control_version"].get<std::string>(), "1.00");
    EXPECT_EQ(first["image_size"].get<double>(), 9000);
    EXPECT_EQ(first["image_sha256"].get<std::string>().size(), 64u);
    EXPECT_FALSE(first["host"].get<std::string>().empty());
    EXPECT_TRUE(first["started"].get<std::string>().back() == 'Z');
    auto none = bySerial[""];
    EXPECT_EQ(none["port"].get<double>(), -1);
    EXPECT_TRUE(none["status"].is<picojson::null>());
    EXPECT_LT(bySerial["00012AB4"]["status"].get<double>(), 0);

    EXPECT_EQ(history("--serial 00012ab4").size(), 1u);
    EXPECT_EQ(history("--since 2000-01-01").size(), 3u);
    EXPECT_EQ(history("--since 2999-01-01T00:00Z").size(), 0u);
}

TEST_F(StationEndToEnd, UnusableHistoryNeverStopsAnUpdate)
{
    // Each case makes a history path that cannot be used and returns it.
    struct Case {
        const char* name;
        std::function<std::filesystem::path(const std::filesystem::path& dir)> make;
    };
    const Case cases[] = {
        {"corrupt file",
         [](const std::filesystem::path& dir) {
             std::ofstream(dir / "h.db") << std::string(4096, 'x');
             return dir / "h.db";
         }},
        {"read-only file",
         [](const std::filesystem::path& dir) {
             std::ofstream(dir / "h.db").close();
             ::chmod((dir / "h.db").c_str(), 0444);
             return dir / "h.db";
         }},
        {"folder that is a file",
         [](const std::filesystem::path& dir) {
             std::ofstream(dir / "blocked").close();
             return dir / "blocked" / "h.db";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Permissions do not stop root.
        if (::geteuid() == 0 && std::string(c.name) == "read-only file") continue;
        const auto dir = m_dir / c.name;
        std::filesystem::create_directories(dir);
        const auto path = c.make(dir);
        RunResult r = run("", "--json --history '" + path.string() + "'");
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_EQ(r.json["status"].get<double>(), 0);
        ASSERT_TRUE(r.json["history"].is<std::string>());
        EXPECT_NE(r.err.find("not recorded"), std::string::npos) << r.err;
    }
}

TEST_F(StationEndToEnd, StationUpdatesUnitAfterUnitAndSumsUp)
{
    RunResult r = run("--add-unit 00012AB4 --add-unit 00012AB5 --fail-block 00012AB5:1 --in-turn "
                            "--interrupt-when-done",
                            "--station --history " + m_history.string());
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    ASSERT_NE(r.out.find("Station summary"), std::string::npos) << r.out;
    const auto figure = [&](const std::string& label) { return summaryFigure(r.out, label); };
    EXPECT_EQ(figure("units"), "3");
    EXPECT_EQ(figure("runs"), "3");
    EXPECT_EQ(figure("confirmed"), "2");
    EXPECT_EQ(figure("failed"), "1");
    EXPECT_EQ(figure("code -12"), "1");
    EXPECT_EQ(figure("mean time"), "s");

    const auto records = history();
    ASSERT_EQ(records.size(), 3u);
    const char* serials[] = {"00012AB3", "00012AB4", "00012AB5"};
    for (size_t i = 0; i < 3; ++i) {
        auto rec = records[i];
        EXPECT_EQ(rec["serial"].get<std::string>(), serials[i]);
        EXPECT_EQ(rec["status"].get<double>(), i < 2 ? 0 : -12) << serials[i];
    }
}


// A unit left plugged after its run is not taken again; pulled out and plugged in again
// straight after its failure, it gets a new run, reported as that unit's second run.
TEST_F(StationEndToEnd, EachPluggingIsUpdatedOnce)
{
    RunResult r = run("--fail-block 00012AB3:1 --in-turn --replug 1 --interrupt-when-done",
                      "--station --history " + m_history.string());
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("unplug unit 00012AB3"), std::string::npos) << r.err;
    // The station asks for the unit to go before it waits for the next one.
    std::string order;
    for (const auto& line : splitLines(r.err)) {
        if (line.find("waiting for a unit") != std::string::npos) order += 'W';
        if (line.find("unplug unit") != std::string::npos) order += 'U';
    }
    EXPECT_EQ(order.rfind("WUWU", 0), 0u) << r.err;
    EXPECT_NE(r.out.find("unit 00012AB3: not-confirmed (status -12)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unit 00012AB3: not-confirmed (status -12), run 2 of this unit"), std::string::npos) << r.out;
    EXPECT_EQ(summaryFigure(r.out, "units"), "1");
    EXPECT_EQ(summaryFigure(r.out, "runs"), "2");
    EXPECT_EQ(summaryFigure(r.out, "failed"), "1");

    auto records = history();
    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        auto rec = records[i];
        EXPECT_EQ(rec["serial"].get<std::string>(), "00012AB3");
        EXPECT_EQ(rec["attempt"].get<double>(), static_cast<double>(i + 1));
        EXPECT_EQ(rec["outcome"].get<std::string>(), "not-confirmed");
    }
    EXPECT_NE(records[0]["id"].get<std::string>(), records[1]["id"].get<std::string>());
}

// A unit the version rule refused waits to be pulled out, as after a run; plugged in again, it
// is asked again. Nothing but the version question reaches it, and a station of refusals
// only ends with status 2.
TEST_F(StationEndToEnd, AUnitRefusedAsADowngradeWaitsToBePulledOut)
{
    std::filesystem::create_directories(m_dir / "config" / "vlx730");
    std::ofstream(m_dir / "config" / "vlx730" / "station.conf") << "minimum-version = 0.50\n";
    RunResult r = runCommandLine("--version 1.10 --in-turn --replug 1 --interrupt-when-done --frame-log " +
                                     (m_dir / "frames.log").string(),
                                 "env XDG_CONFIG_HOME=" + (m_dir / "config").string() + " {update} --station --history " +
                                     m_history.string());
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("unplug unit 00012AB3"), std::string::npos) << r.err;
    EXPECT_EQ(summaryFigure(r.out, "refused"), "2") << r.out;
    const testsupport::RequestCounts requests(readFile(m_dir / "frames.log"));
    EXPECT_EQ(requests.readBacks, 2);
    EXPECT_EQ(requests.waits, 0);
    auto records = history();
    ASSERT_EQ(records.size(), 2u);
    for (auto& rec : records) {
        EXPECT_EQ(rec["outcome"].get<std::string>(), "refused");
        EXPECT_EQ(rec["version_check"].to_str(), "downgrade");
        EXPECT_EQ(rec["from_version"].to_str(), "1.10");
    }
}

// A unit's identity is the serial string of its USB descriptor, which may hold anything: the
// station's lines, the history's listing and the CSV show it escaped, each on its line.
TEST_F(StationEndToEnd, AUnitsUsbSerialStringIsShownEscaped)
{
    const std::string serial = "0001\x1b]0;owned\x07\x1b[2J\xc2\x9bx";
    const std::string shown = "0001\\x1b]0;owned\\x07\\x1b[2J\\u009bx";
    ::setenv("VLX_TEST_USB_SERIAL", serial.c_str(), 1);
    RunResult r = runCommandLine("--usb-serial \"$VLX_TEST_USB_SERIAL\" --in-turn --interrupt-when-done",
                                 "{update} --station --history " + m_history.string());
    ::unsetenv("VLX_TEST_USB_SERIAL");
    const auto inert = [](const std::string& text) {
        for (const auto& line : splitLines(text))
            if (vlx::shownText(line) != line) return false;
        return true;
    };
    EXPECT_TRUE(inert(r.err)) << r.err;
    EXPECT_TRUE(inert(r.out)) << r.out;
    EXPECT_NE(r.err.find("unplug unit " + shown + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("unit " + shown + ": confirmed"), std::string::npos) << r.out;

    const RunResult listing = update("history --history " + m_history.string());
    ASSERT_EQ(splitLines(listing.out).size(), 1u) << listing.out;
    EXPECT_TRUE(inert(listing.out)) << listing.out;
    EXPECT_NE(listing.out.find("  " + shown + "  port 1"), std::string::npos) << listing.out;
    const RunResult csv = update("history --csv --history " + m_history.string());
    EXPECT_NE(csv.out.find("," + shown + ",1,"), std::string::npos) << csv.out;
    auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["serial"].to_str(), serial);
}

// The unit stays away for its restart longer than the read-back waits, so the run ends not
// confirmed with the unit gone; when it comes back by itself it is the same plugging, and
// the station leaves it alone until it is pulled out and plugged in again.
TEST_F(StationEndToEnd, AUnitBackByItselfAfterItsRunIsNotTakenAgain)
{
    // Waits 20 times shorter: the read-back gives up after about 3 s, the unit is back
    // after 5 s, and the station goes on watching for 5 s more.
    RunResult r = runCommandLine("--restart-down 5000 --frame-log " + (m_dir / "frames.log").string(),
                                 "timeout --preserve-status -s INT 10 {update} --station --history " + m_history.string(),
                                 20);
    EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("unit 00012AB3: not-confirmed (status -17)"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("unit 00012AB3 came back by itself"), std::string::npos) << r.err;
    EXPECT_EQ(summaryFigure(r.out, "runs"), "1");
    const testsupport::RequestCounts requests(readFile(m_dir / "frames.log"));
    EXPECT_EQ(requests.waits, 1);
    EXPECT_EQ(requests.restarts, 1);
    EXPECT_EQ(history().size(), 1u);
}

// Two units plugged: the refusal is reported and recorded once, tried again every second,
// and a station that saw nothing but refusals does not report success.
TEST_F(StationEndToEnd, ARepeatedRefusalIsReportedOnceAndRetried)
{
    RunResult r = runCommandLine("--add-unit 00012AB4 --port-log " + (m_dir / "ports.log").string(),
                                 "timeout --preserve-status -s INT 4 {update} --station --json --history " +
                                     m_history.string());
    EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
    const std::string several = vlx::toUtf8(LoadString(StringId::SeveralUnits));
    size_t shown = 0;
    for (size_t at = 0; (at = r.out.find(several, at)) != std::string::npos; at += several.size()) ++shown;
    EXPECT_EQ(shown, 1u) << "the box, once\n" << r.out;
    // The station names the units it found, once.
    const auto named = r.err.find("several units are plugged in: ");
    ASSERT_NE(named, std::string::npos) << r.err;
    const std::string namedLine = r.err.substr(named, r.err.find('\n', named) - named);
    EXPECT_NE(namedLine.find("00012AB3"), std::string::npos) << namedLine;
    EXPECT_NE(namedLine.find("00012AB4"), std::string::npos) << namedLine;
    EXPECT_EQ(r.err.find("several units are plugged in", named + 1), std::string::npos) << r.err;
    // One line for the refusal, and the station's summary object last.
    size_t jsonLines = 0;
    for (const auto& line : splitLines(r.out)) jsonLines += !line.empty() && line[0] == '{';
    EXPECT_EQ(jsonLines, 2u) << r.out;
    EXPECT_EQ(summaryFigure(r.out, "refused"), "1");
    EXPECT_EQ(summaryFigure(r.out, "units"), "0");
    ASSERT_TRUE(r.json["units"].is<double>()) << r.out;
    EXPECT_EQ(r.json["units"].get<double>(), 0);
    EXPECT_EQ(r.json["refused"].get<double>(), 1);
    EXPECT_EQ(r.json["exit"].get<double>(), 2);
    EXPECT_EQ(history().size(), 1u);
    // Discovery was tried again: each try opens both units' ports once.
    const std::string ports = readFile(m_dir / "ports.log");
    int opens = 0;
    std::sscanf(ports.c_str(), "%*s opens %d", &opens);
    EXPECT_GE(opens, 3) << ports;
}

// Two interrupts abort the station's run in its transfer: the station ends as a single run
// does (130), and its summary counts the aborted unit as one that failed.
TEST_F(StationEndToEnd, AnAbortedStationCountsItsUnitAndExits130)
{
    std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(120 * 4096, '\x42');
    std::ofstream(m_dir / "abort.sh") << "\"$@\" --progress json 2>" << (m_dir / "progress.txt").string() << " &\n"
                                      << "run=$!\n"
                                      << "tries=0\n"
                                      << "until grep -qF '\"index\":5,' " << (m_dir / "progress.txt").string()
                                      << " 2>/dev/null || [ $tries -gt 600 ]; do tries=$((tries + 1)); sleep 0.1; done\n"
                                      << "kill -INT $run; sleep 0.3; kill -INT $run\n"
                                      << "wait $run\n"
                                      << "echo \"exit $?\"\n";
    // Real time, so that the second interrupt falls inside the 5 s after the first.
    RunResult r = runCommandLine("--latency 40", "sh " + (m_dir / "abort.sh").string() + " {update} --station --json --history " +
                                                     m_history.string(),
                                 1);
    const auto lines = splitLines(r.out);
    ASSERT_GE(lines.size(), 2u) << r.out << r.err;
    EXPECT_EQ(lines.back(), "exit 130") << r.out << r.err;
    auto summary = parseJsonObject(lines[lines.size() - 2]);
    ASSERT_TRUE(summary["units"].is<double>()) << r.out;
    EXPECT_EQ(summary["units"].get<double>(), 1);
    EXPECT_EQ(summary["failed"].get<double>(), 1);
    EXPECT_EQ(summary["failures"].serialize(), "{\"aborted\":1}") << r.out;
    EXPECT_EQ(summary["exit"].get<double>(), 130);
    EXPECT_EQ(summaryFigure(r.out, "units"), "1");
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    auto rec = records[0];
    EXPECT_EQ(rec["outcome"].get<std::string>(), "aborted");
}

// A run killed outright in the middle of the transfer leaves its record "running", in a
// database that is still sound.
TEST_F(StationEndToEnd, AKilledRunStaysOnRecordAsRunning)
{
    std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(120 * 4096, '\x42');
    // Killed once the unit has accepted block 5, however slowly the program starts.
    RunResult r = runCommandLine("--latency 40 --frame-log " + (m_dir / "frames.log").string(),
                                 std::string("sh ") + VLX730_TEST_COMMON_DIR + "/kill_mid_transfer.sh " +
                                     (m_dir / "progress.txt").string() + " {update} --history " + m_history.string());
    EXPECT_NE(r.out.find("killed 137"), std::string::npos) << r.out << r.err;
    const testsupport::RequestCounts requests(readFile(m_dir / "frames.log"));
    EXPECT_GT(requests.blocks, 0);
    EXPECT_LT(requests.blocks, 120) << "the run was not killed mid-transfer";

    auto records = history();
    ASSERT_EQ(records.size(), 1u);
    auto rec = records[0];
    EXPECT_EQ(rec["outcome"].get<std::string>(), "running");
    EXPECT_TRUE(rec["status"].is<picojson::null>());
    EXPECT_EQ(rec["serial"].get<std::string>(), "00012AB3");
    RunResult text = update("history --history " + m_history.string());
    EXPECT_NE(text.out.find("running"), std::string::npos) << text.out;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// The image is read and checked once: replaced while a station runs, it changes nothing
// that the units receive (the virtual unit checks every unit's image against the original).
TEST_F(StationEndToEnd, AnImageReplacedDuringAStationChangesNothingSent)
{
    std::filesystem::copy_file(m_dir / "firm.bin", m_dir / "original.bin");
    std::ofstream(m_dir / "other.bin", std::ios::binary) << std::string(5000, '\x17');
    RunResult r = runCommandLine("--add-unit 00012AB4 --in-turn --interrupt-when-done --expect-image " +
                                     (m_dir / "original.bin").string(),
                                 "sh -c '(sleep 0.5; mv " + (m_dir / "other.bin").string() + " " +
                                     (m_dir / "firm.bin").string() + ") & exec {update} --station --no-history'");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(summaryFigure(r.out, "confirmed"), "2") << r.out;
    EXPECT_EQ(readFile(m_dir / "firm.bin").size(), 5000u) << "the file was replaced";
    const std::string notice = "has changed since the station started";
    const auto first = r.err.find(notice);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(notice, first + 1), std::string::npos) << "said once";
}


// The package folder m_dir as a vendor signs it: SHA256SUMS of the control file and the image,
// signed with `key`; the trusted keys in a folder of their own.
class SignedStation : public StationEndToEnd {
protected:
    static void SetUpTestSuite() { s_keys = new testsupport::MinisignKeys; }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }
    void signPackage(const std::string& key)
    {
        testsupport::MinisignKeys::writeManifest(m_dir, "UpDateMng.txt firm.bin");
        s_keys->sign(m_dir, key);
    }
    std::string trusting(const std::vector<std::string>& keys)
    {
        const auto folder = m_dir / ("trusted-" + std::to_string(m_trustFolders++));
        s_keys->trustIn(folder, keys);
        return folder.string();
    }
    std::string logs() const
    {
        return " --frame-log " + (m_dir / "frames.log").string() + " --port-log " + (m_dir / "ports.log").string();
    }
    // The unit's tty was never opened and it received nothing.
    void expectNothingSent(const RunResult& r)
    {
        EXPECT_TRUE(framesPerUnit().empty()) << r.err;
        EXPECT_NE(readFile(m_dir / "ports.log").find("00012AB3 opens 0 closes 0"), std::string::npos)
            << readFile(m_dir / "ports.log");
    }
    void clearLogs()
    {
        std::filesystem::remove(m_dir / "frames.log");
        std::filesystem::remove(m_dir / "ports.log");
    }

    static testsupport::MinisignKeys* s_keys;
    int m_trustFolders = 0;
};
testsupport::MinisignKeys* SignedStation::s_keys = nullptr;

TEST_F(SignedStation, EveryPackageRefusalHappensBeforeAnyPortIsOpened)
{
    using Keys = testsupport::MinisignKeys;
    const std::string imageA(9000, '\x42');
    const auto writeRelease = [&](const std::string& image) {
        for (const char* name : {"SHA256SUMS", "SHA256SUMS.minisig", "notes.txt"}) std::filesystem::remove(m_dir / name);
        std::ofstream(m_dir / "firm.bin", std::ios::binary | std::ios::trunc) << image;
    };
    const std::string trustedOld = trusting({"old"}), trustedNew = trusting({"new"}), trustedBoth = trusting({"old", "new"});
    const std::string noKeys = trusting({});
    const struct Case {
        const char* what;
        std::function<void()> build;
        std::string trusted;
        const char* reason;       // null: accepted, and the unit updated
        const char* signer = "";  // the accepted package's signer ("" unsigned)
    } cases[] = {
        {"signed by a trusted key", [&] { signPackage("old"); }, trustedOld, nullptr, "old"},
        {"no signature", [&] { Keys::writeManifest(m_dir, "UpDateMng.txt firm.bin"); }, trustedOld, "signature-missing"},
        {"no SHA256SUMS", [&] { signPackage("old"); std::filesystem::remove(m_dir / "SHA256SUMS"); }, trustedOld,
         "signature-missing"},
        {"signature not base64",
         [&] { signPackage("old"); Keys::editSignatureLine(m_dir, 1, [](std::string l) { return l.replace(5, 1, "#"); }); },
         trustedOld, "signature-invalid"},
        {"signature truncated", [&] { signPackage("old"); std::filesystem::resize_file(m_dir / "SHA256SUMS.minisig", 120); },
         trustedOld, "signature-invalid"},
        {"trusted key ID, signature does not verify",
         [&] { signPackage("old"); Keys::editSignatureLine(m_dir, 1, Keys::flipSignatureByte); }, trustedOld,
         "signature-invalid"},
        {"trusted comment altered",
         [&] { signPackage("old"); Keys::editSignatureLine(m_dir, 2, [](std::string l) { return l + " (approved)"; }); },
         trustedOld, "signature-invalid"},
        {"signed by a key no one trusts", [&] { signPackage("other"); }, trustedOld, "key-untrusted"},
        {"image not listed",
         [&] { Keys::writeManifest(m_dir, "UpDateMng.txt"); s_keys->sign(m_dir, "old"); }, trustedOld, "manifest-mismatch"},
        {"control file not listed",
         [&] { Keys::writeManifest(m_dir, "firm.bin"); s_keys->sign(m_dir, "old"); }, trustedOld, "manifest-mismatch"},
        {"image changed after signing",
         [&] { signPackage("old"); std::ofstream(m_dir / "firm.bin", std::ios::app) << "x"; }, trustedOld,
         "manifest-mismatch"},
        {"listed file missing",
         [&] { std::ofstream(m_dir / "notes.txt") << "n"; Keys::writeManifest(m_dir, "UpDateMng.txt firm.bin notes.txt");
               s_keys->sign(m_dir, "old"); std::filesystem::remove(m_dir / "notes.txt"); },
         trustedOld, "manifest-mismatch"},
        {"unsafe name",
         [&] { Keys::run("cd " + Keys::quoted(m_dir) +
                         " && sha256sum UpDateMng.txt firm.bin | sed 's/  firm.bin/  ..\\/firm.bin/' > SHA256SUMS");
               s_keys->sign(m_dir, "old"); },
         trustedOld, "manifest-unsafe-name"},
        // Release A's signed manifest beside release B's image, itself signed in B.
        {"release A's manifest with release B's image",
         [&] { writeRelease(std::string(9000, '\x43')); signPackage("old");
               const std::string imageB = readFile(m_dir / "firm.bin");
               writeRelease(imageA); signPackage("old");
               std::ofstream(m_dir / "firm.bin", std::ios::binary | std::ios::trunc) << imageB; },
         trustedOld, "manifest-mismatch"},
        {"rotation: new key, both trusted", [&] { signPackage("new"); }, trustedBoth, nullptr, "new"},
        {"rotation: old key, both trusted", [&] { signPackage("old"); }, trustedBoth, nullptr, "old"},
        {"rotation: old key, old removed", [&] { signPackage("old"); }, trustedNew, "key-untrusted"},
        {"rotation: new key, new not yet trusted", [&] { signPackage("new"); }, trustedOld, "key-untrusted"},
        {"trusted-key folder missing", [&] { signPackage("old"); }, (m_dir / "no-such-folder").string(),
         "trusted-keys-unusable"},
        {"no key trusted, unsigned", [] {}, noKeys, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeRelease(imageA);
        c.build();
        clearLogs();
        RunResult r = run(logs(), "--json --no-history --trusted-keys " + c.trusted);
        if (c.reason) {
            EXPECT_EQ(r.exitStatus, 2) << r.err;
            ASSERT_TRUE(r.json["reason"].is<std::string>()) << r.out;
            EXPECT_EQ(r.json["reason"].get<std::string>(), c.reason) << r.err;
            EXPECT_TRUE(r.json["signature"].is<picojson::null>());
            EXPECT_NE(r.err.find("the package is refused (" + std::string(c.reason) + ")"), std::string::npos) << r.err;
            expectNothingSent(r);
            continue;
        }
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(framesPerUnit().empty());
        if (*c.signer) {
            ASSERT_TRUE(r.json["signature"].is<picojson::object>()) << r.out;
            auto signature = r.json["signature"].get<picojson::object>();
            EXPECT_EQ(signature["key"].to_str(), s_keys->keyId(c.signer));
            EXPECT_EQ(signature["comment"].to_str(), "release 1.0.0.3");
            EXPECT_NE(r.err.find("package signed by trusted key " + s_keys->keyId(c.signer)), std::string::npos) << r.err;
        } else {
            EXPECT_TRUE(r.json["signature"].is<picojson::null>());
            EXPECT_NE(r.err.find("the package is not signed"), std::string::npos) << r.err;
        }
    }
}

// A station and a gang station check the package once, at start, and do not start on a bad one.
TEST_F(SignedStation, StationsRefuseToStartOnABadPackage)
{
    signPackage("old");
    std::ofstream(m_dir / "firm.bin", std::ios::app) << "x";
    const std::string trusted = trusting({"old"});
    int index = 0;
    for (const char* mode : {"", "--station", "--station --gang 2"}) {
        SCOPED_TRACE(mode);
        clearLogs();
        const std::string history = (m_dir / ("refused-" + std::to_string(++index) + ".db")).string();
        RunResult r = run(logs(), std::string(mode) + " --json --history " + history + " --trusted-keys " + trusted);
        EXPECT_EQ(r.exitStatus, 2) << r.err;
        EXPECT_EQ(r.json["reason"].to_str(), "manifest-mismatch") << r.out;
        EXPECT_EQ(r.err.find("waiting for a unit"), std::string::npos) << r.err;
        expectNothingSent(r);
        // The refusal is on record once, with its reason and no unit, and the line names it.
        const auto listing = update("history --json --history " + history);
        const auto records = testsupport::splitLines(listing.out);
        ASSERT_EQ(records.size(), 1u) << listing.out;
        auto record = testsupport::parseJsonObject(records[0]);
        EXPECT_EQ(record["outcome"].to_str(), "refused");
        EXPECT_EQ(record["refusal"].to_str(), "manifest-mismatch");
        EXPECT_EQ(record["serial"].to_str(), "");
        EXPECT_EQ(record["id"].to_str(), r.json["record"].to_str()) << r.out;
    }
}

// Files put in a package or a key folder to hang the program, fill its memory, make it hash
// for minutes or switch the signature check off: each run, station and gang station refuses
// at once, with its reason, the refusal line and the JSON line, and no port is opened.
TEST_F(SignedStation, HostileFilesAreRefusedAtOnceWithTheirReason)
{
    namespace fs = std::filesystem;
    // Outside the package folder, which each case empties.
    testsupport::ScratchFolder aside("vlx-hostile");
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    };
    const auto link = [](const fs::path& target, const fs::path& path) {
        fs::remove(path);
        fs::create_symlink(target, path);
    };
    // A sparse 1 GiB file that SHA256SUMS lists 20 times through links: hashing it would take
    // many seconds; it must never be read.
    const fs::path huge = aside.path() / "huge.bin";
    const auto listHugeFiles = [&] {
        fs::resize_file(huge, uint64_t{1} << 30);
        std::ofstream sums(m_dir / "SHA256SUMS", std::ios::trunc);
        for (int i = 0; i < 20; ++i) {
            link(huge, m_dir / ("part" + std::to_string(i) + ".bin"));
            sums << std::string(64, 'a') << "  part" << i << ".bin\n";
        }
    };
    std::ofstream(huge).flush();
    const std::string control = readFile(m_dir / "UpDateMng.txt");
    const std::string trustedOld = trusting({"old"}), noKeys = trusting({});
    const struct Case {
        const char* what;
        std::function<void(const fs::path& keys)> build;
        const std::string& trusted;
        const char* reason;
        const char* modes;   // besides the single run: "station" also as a station and a gang station
    } cases[] = {
        {"control file is a FIFO", [&](const fs::path&) { fifo(m_dir / "UpDateMng.txt"); }, trustedOld,
         "control-file-unusable", "station"},
        {"control file links to /dev/zero", [&](const fs::path&) { link("/dev/zero", m_dir / "UpDateMng.txt"); },
         trustedOld, "control-file-unusable", ""},
        {"control file of 2 MiB",
         [&](const fs::path&) { fs::resize_file(m_dir / "UpDateMng.txt", 2u << 20); }, noKeys,
         "control-file-unusable", ""},
        {"key folder group-writable",
         [&](const fs::path& keys) { signPackage("old"); fs::permissions(keys, fs::perms::group_write, fs::perm_options::add); },
         trustedOld, "trusted-keys-unusable", "station"},
        {"key file is a FIFO", [&](const fs::path& keys) { signPackage("old"); fifo(keys / "old.pub"); }, trustedOld,
         "trusted-keys-unusable", ""},
        {"key file links into a folder anyone may write to",
         [&](const fs::path& keys) {
             signPackage("old");
             const fs::path open = aside.path() / "open";
             fs::create_directories(open);
             fs::permissions(open, fs::perms::all);
             fs::copy_file(keys / "old.pub", open / "old.pub", fs::copy_options::overwrite_existing);
             link(open / "old.pub", keys / "old.pub");
         },
         trustedOld, "trusted-keys-unusable", ""},
        {"SHA256SUMS is a FIFO, no key trusted", [&](const fs::path&) { fifo(m_dir / "SHA256SUMS"); }, noKeys,
         "manifest-mismatch", ""},
        {"unsigned manifest of huge files, a key trusted", [&](const fs::path&) { listHugeFiles(); }, trustedOld,
         "signature-missing", "station"},
        {"unsigned manifest of huge files, no key trusted", [&](const fs::path&) { listHugeFiles(); }, noKeys,
         "manifest-mismatch", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a plain package and fresh copies of the key folders.
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename() != "firm.bin" && !fs::is_directory(entry.symlink_status())) fs::remove(entry);
        std::ofstream(m_dir / "UpDateMng.txt") << control;
        const fs::path keys = aside.path() / ("keys-" + std::to_string(m_trustFolders++));
        fs::copy(c.trusted, keys, fs::copy_options::recursive);
        fs::permissions(keys, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        c.build(keys);
        std::vector<std::string> modes{""};
        if (std::string(c.modes) == "station") modes.insert(modes.end(), {"--station ", "--station --gang 2 "});
        for (const auto& mode : modes) {
            SCOPED_TRACE(mode);
            clearLogs();
            RunResult r = run(logs(), mode + "--json --no-history --trusted-keys " + keys.string());
            EXPECT_EQ(r.exitStatus, 2) << r.err;
            EXPECT_EQ(r.json["reason"].to_str(), c.reason) << r.out;
            EXPECT_NE(r.err.find("the package is refused (" + std::string(c.reason) + ")"), std::string::npos) << r.err;
            expectNothingSent(r);
        }
        // verify reads the same files the same way.
        RunResult v = update("verify --json --package " + m_dir.string() + " --trusted-keys " + keys.string());
        EXPECT_EQ(v.exitStatus, 2) << v.err;
        EXPECT_EQ(v.json["reason"].to_str(), c.reason) << v.out;
    }
}

// A gang worker checks the package against the sealed bytes its station handed it, not the
// file on disk: a file replaced after the station's check never reaches a unit, and bytes
// other than the signed ones are refused even while the file on disk is the signed one.
TEST_F(SignedStation, AWorkerChecksTheBytesItHoldsNotTheFile)
{
    const std::vector<uint8_t> signedImage(9000, 0x42), otherImage(9000, 0x17);
    signPackage("old");
    const std::string trusted = trusting({"old"});
    std::filesystem::copy_file(m_dir / "firm.bin", m_dir / "signed.bin");
    const struct Case {
        const char* what;
        const std::vector<uint8_t>& held;
        const std::vector<uint8_t>& onDisk;
        const char* reason;
    } cases[] = {
        {"file replaced after the check, the signed bytes held", signedImage, otherImage, nullptr},
        {"signed file on disk, other bytes held", otherImage, signedImage, "manifest-mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(m_dir / "firm.bin", std::ios::binary | std::ios::trunc)
            << std::string(c.onDisk.begin(), c.onDisk.end());
        std::string why;
        vlx::UniqueFd sealed(HeldImage::sealedFileOf(c.held, why));
        ASSERT_TRUE(sealed.valid()) << why;
        // Inherited by the worker, as a gang station hands it over.
        const vlx::UniqueFd inherited(::fcntl(sealed.get(), F_DUPFD, 10));
        const int fd = inherited.get();
        sealed.reset();
        clearLogs();
        RunResult r = run(logs() + " --expect-image " + (m_dir / "signed.bin").string(),
                                "--json --no-history --slot 1 --image-fd " + std::to_string(fd) + " --trusted-keys " +
                                    trusted);
        if (c.reason) {
            EXPECT_EQ(r.exitStatus, 2) << r.err;
            EXPECT_EQ(r.json["reason"].to_str(), c.reason) << r.out;
            expectNothingSent(r);
        } else {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_FALSE(framesPerUnit().empty());
        }
    }
}

} // namespace
