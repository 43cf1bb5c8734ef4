// The built vlx730-update run inside vlx730-sim, as scripts use it: exit status and the
// --json summary line.
#include "app/StringTable.h"
#include "platform/Text.h"
#include "platform/UtcTime.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

std::string text(int id) { return vlx::toUtf8(LoadString(id)); }

struct RunResult {
    int exitStatus = -1;
    std::string output;
    picojson::object json;
};

class TerminalEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeControlFile("#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(9000, '\x42');
    }
    void writeControlFile(const std::string& content) { std::ofstream(m_dir / "UpDateMng.txt") << content; }

    // Runs vlx730-sim SIM_ARGS -- vlx730-update --package DIR --json UPDATE_ARGS with stdin
    // not a terminal; a time scale shortens the program's waits.
    RunResult run(const std::string& simArgs, const std::string& updateArgs, int timeScale)
    {
        std::ostringstream cmd;
        if (timeScale > 1) cmd << "VLX730_TIME_SCALE=" << timeScale << ' ';
        cmd << VLX730_SIM_PATH << ' ' << simArgs << " -- " << VLX730_UPDATE_PATH << " --package " << m_dir
            << " --json " << updateArgs << " </dev/null 2>/dev/null";
        RunResult r;
        const auto done = testsupport::runCommand(cmd.str());
        r.exitStatus = done.exitStatus;
        r.output = done.output;
        r.json = testsupport::lastJsonLine(r.output);
        EXPECT_FALSE(r.json.empty()) << "last line is not a JSON object:\n" << r.output;
        return r;
    }

    static std::vector<std::string> strings(const picojson::value& v)
    {
        std::vector<std::string> out;
        if (v.is<picojson::array>())
            for (const auto& e : v.get<picojson::array>()) out.push_back(e.is<std::string>() ? e.get<std::string>() : "?");
        return out;
    }

    testsupport::ScratchFolder m_scratch{"vlx-e2e"};
    const std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(TerminalEndToEnd, ConfirmedUpdateInRealTime)
{
    const RunResult r = run("--version 0.90 --version-after 1.00 --restart-down 500", "", 1);
    EXPECT_EQ(r.exitStatus, 0) << r.output;
    auto j = r.json;
    EXPECT_EQ(j["control"].get<double>(), 0);
    EXPECT_EQ(j["port"].get<double>(), 1);
    EXPECT_EQ(j["status"].get<double>(), 0);
    EXPECT_EQ(j["serial"].get<double>(), 0x00012AB3);
    EXPECT_TRUE(j["advisory"].is<bool>() && !j["advisory"].get<bool>());
    EXPECT_EQ(strings(j["boxes"]), std::vector<std::string>{text(StringId::UpdateSucceeded)});
    EXPECT_EQ(j["area"].get<std::string>(), text(StringId::UpdateSucceeded));
    // Every message-area text, in order, before the summary.
    const auto at = [&](int id) { return r.output.find(text(id)); };
    EXPECT_LT(at(StringId::Updating), at(StringId::Restarting));
    EXPECT_LT(at(StringId::Restarting), at(StringId::UpdateSucceeded));
}

TEST_F(TerminalEndToEnd, OutcomesAndExitStatuses)
{
    const std::string question = text(StringId::VersionUnconfirmed) + "\n\n" + text(StringId::AskVersionRetry);
    struct Case {
        const char* name;
        std::string simArgs, updateArgs, controlFile;
        int exitStatus;
        double status; // NaN-free: -9999 stands for null
        std::vector<std::string> boxes;
        int advisory;  // -1 null, 0 false, 1 true
        const char* reason = nullptr;   // the JSON line's reason; null for a confirmed run
        const char* check = nullptr;    // the settings check's result; null when none ran
        const char* detail = nullptr;   // the JSON line's detail; null when there is nothing to add
    };
    const Case cases[] = {
        {"another version, one retry", "--version-after 1.01", "--verify-retries 1", "", 1, -21,
         {question, question}, -1, "version-mismatch", nullptr, "reported=1.01 expected=1.00"},
        {"HTTP and FTP on", "--setting RNSRV.HTTPINT=60 --setting RCURP.ENABLE=1 --setting RCURP.ROUTE=1 --setting RWARP.ENABLE=0",
         "", "", 0, 0, {text(StringId::FtpHttpAdvisory)}, 1, nullptr, "advisory"},
        // The check gave up: its box is the one of "nothing to advise", but the advisory is unknown.
        {"settings check fails, one retry", "--settings-status 0002-0001", "--check-retries 1", "", 0, 0,
         {question, question, text(StringId::UpdateSucceeded)}, -1, "check-failed", "failed", "command=RCURP"},
        {"no unit", "--no-unit", "", "", 2, 1000, {text(StringId::NoUnit)}, -1, "no-unit"},
        {"two units", "--add-unit 00012AB4", "", "", 2, 1000, {text(StringId::SeveralUnits)}, -1, "several-units"},
        {"unusable control file", "", "", "#N# 1\n#X# 1\n", 2, -9999, {text(StringId::ControlFileBad)}, -1,
         "control-file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.controlFile.empty()) writeControlFile(c.controlFile);
        const RunResult r = run("--version 0.90 --version-after 1.00 --restart-down 100 " + c.simArgs, c.updateArgs, 100);
        auto j = r.json;
        EXPECT_EQ(r.exitStatus, c.exitStatus) << r.output;
        if (c.status == -9999) {
            EXPECT_TRUE(j["status"].is<picojson::null>());
            EXPECT_TRUE(j["port"].is<picojson::null>());
        } else {
            EXPECT_EQ(j["status"].get<double>(), c.status);
        }
        EXPECT_EQ(strings(j["boxes"]), c.boxes);
        if (c.advisory < 0) EXPECT_TRUE(j["advisory"].is<picojson::null>());
        else EXPECT_TRUE(j["advisory"].is<bool>() && j["advisory"].get<bool>() == (c.advisory == 1));
        if (c.reason) EXPECT_EQ(j["reason"].to_str(), c.reason);
        else EXPECT_TRUE(j["reason"].is<picojson::null>());
        if (c.detail) EXPECT_EQ(j["detail"].to_str(), c.detail);
        else EXPECT_TRUE(j["detail"].is<picojson::null>());
        // A refusal is recorded with its reason, under the id the line names.
        if (c.exitStatus == 2) {
            ASSERT_TRUE(j["record"].is<std::string>()) << r.output;
            const auto listing = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history --json 2>/dev/null");
            std::string refusal = "(no record " + j["record"].to_str() + ")";
            for (const auto& line : testsupport::splitLines(listing.output)) {
                auto record = testsupport::parseJsonObject(line);
                if (record["id"].to_str() == j["record"].to_str()) refusal = record["refusal"].to_str();
            }
            EXPECT_EQ(refusal, c.reason);
        }
        if (c.check) EXPECT_EQ(j["check"].to_str(), c.check);
        else EXPECT_TRUE(j["check"].is<picojson::null>());
        // The terminal has no update button: the dialog's instruction to press it is never
        // printed, yet it stays the message area's text until a run replaces it.
        const std::string printed = r.output.substr(0, r.output.rfind("\n{"));
        EXPECT_EQ(printed.find(text(StringId::Instruction)), std::string::npos) << printed;
        if (c.status == 1000) {
            EXPECT_EQ(j["area"].to_str(), text(StringId::Instruction));
        }
    }
}

// Milliseconds since 1970 of "2026-12-16T06:30:15.250Z"; -1 when the text is not that.
int64_t utcMs(const std::string& text) { return vlx::parseUtcMs(text).value_or(-1); }

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Waits shortened 100 times leave the times on record alone: the record's start, the log
// lines and every event carry the real time, however much scaled time the run spent. The
// serial reads the same in the JSON line, the events and the history.
TEST_F(TerminalEndToEnd, ScaledWaitsKeepRealTimesAndTheSerialReadsTheSame)
{
    const auto history = m_dir / "history.db";
    const auto events = m_dir / "events.txt";
    const int64_t before = nowMs();
    // The unit stays away for half a second of real time, 50 s of the program's scaled time.
    const auto done = testsupport::runCommand(
        std::string("VLX730_TIME_SCALE=100 ") + VLX730_SIM_PATH + " --version 0.90 --version-after 1.00 " +
        "--restart-down 500 -- " + VLX730_UPDATE_PATH + " --package " + m_dir.string() + " --json --progress json " +
        "--history " + history.string() + " </dev/null 2>" + events.string());
    const int64_t after = nowMs();
    ASSERT_EQ(done.exitStatus, 0) << done.output;
    auto line = testsupport::lastJsonLine(done.output);
    EXPECT_EQ(line["serial"].get<double>(), 0x00012AB3);
    EXPECT_EQ(line["serial_hex"].to_str(), "00012AB3");

    const int64_t slackMs = 2'000;
    int timed = 0;
    for (const auto& text : testsupport::splitLines(testsupport::readFile(events))) {
        if (text.empty() || text[0] != '{') continue;
        auto event = testsupport::parseJsonObject(text);
        ASSERT_TRUE(event["time_ms"].is<double>()) << text;
        const auto at = static_cast<int64_t>(event["time_ms"].get<double>());
        EXPECT_GE(at, before - slackMs) << text;
        EXPECT_LE(at, after + slackMs) << text;
        if (event["serial"].is<std::string>()) {
            EXPECT_EQ(event["serial_hex"].to_str(), "00012AB3") << text;
        }
        ++timed;
    }
    EXPECT_GT(timed, 3);

    // 1 to 8 hex digits of any case find the unit's records.
    const auto listed = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history --json --serial 12ab3 --history " +
                                                history.string() + " </dev/null 2>&1");
    ASSERT_EQ(listed.exitStatus, 0) << listed.output;
    auto record = testsupport::lastJsonLine(listed.output);
    EXPECT_EQ(record["serial_hex"].to_str(), "00012AB3");
    const int64_t started = utcMs(record["started"].to_str());
    EXPECT_GE(started, before - slackMs) << record["started"].to_str();
    EXPECT_LE(started, after + slackMs) << record["started"].to_str();
}

} // namespace

// A failed transfer names its reason and particulars in the JSON line, and the terminal says
// in words what happened and what to do, beside the dialog's own box. Blocks count from 1.
TEST_F(TerminalEndToEnd, AFailedTransferSaysWhyInCodeAndWords)
{
    struct Case {
        const char* name;
        const char* simArgs;
        const char* reason;
        const char* detail;   // a pattern
        const char* said;     // a pattern of the operator's line on stderr
    };
    const Case cases[] = {
        {"block 2 rejected", "--fail-block 00012AB3:1", "block-rejected", "block=2/3 tries=3",
         "vlx730-update: The unit rejected block 2 of 3 \\(3 tries\\)\\. Check the cable, then update again\\.\n"},
        // The unit goes once its reply to block 1 is out: the blocks it took before are those
        // the program could write before the unit was gone.
        {"unit pulled after block 1", "--unplug-after-block 0", "unit-removed", "block=[1-3]/3",
         "vlx730-update: The unit was removed during the update, after block [1-3] of 3\\. Plug it in again, then update "
         "again\\.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto err = m_dir / "err.txt";
        const auto history = m_dir / (std::string(c.reason) + ".db");
        const auto done = testsupport::runCommand(std::string("VLX730_TIME_SCALE=100 ") + VLX730_SIM_PATH +
                                                  " --version 0.90 --version-after 1.00 " + c.simArgs + " -- " +
                                                  VLX730_UPDATE_PATH + " --package " + m_dir.string() + " --history " + history.string() + " --json </dev/null 2>" +
                                                  err.string());
        EXPECT_EQ(done.exitStatus, 1) << done.output;
        auto j = testsupport::lastJsonLine(done.output);
        EXPECT_EQ(j["reason"].to_str(), c.reason) << done.output;
        EXPECT_TRUE(std::regex_match(j["detail"].to_str(), std::regex(c.detail))) << done.output;
        std::ifstream in(err);
        const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(std::regex_search(said, std::regex(c.said))) << said;
        // The run's record keeps the same reason and detail.
        const auto listing = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history --json --history " +
                                                     history.string() + " 2>/dev/null");
        const auto records = testsupport::splitLines(listing.output);
        ASSERT_EQ(records.size(), 1u) << listing.output;
        auto record = testsupport::parseJsonObject(records[0]);
        EXPECT_EQ(record["reason"].to_str(), c.reason);
        EXPECT_EQ(record["detail"].to_str(), j["detail"].to_str());
    }
}
