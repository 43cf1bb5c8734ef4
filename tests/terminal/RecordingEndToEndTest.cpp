// vlx730-update --record against the virtual unit, and vlx730-sim --replay of what it wrote:
// the frames in order with their directions and times, no secret in the file, a replay that
// gets the very requests recorded, and one that names the first request that differs.
#include "record/RecordingReader.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vlxrec::Link;

constexpr const char* kUnitWithPassword =
    "--version 0.90 --version-after 1.00 --restart-down 100 --setting RNSRV.FTPPW=Hunter2Secret";

class Recording : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        writeImage(m_dir / "firm.bin", 0);
    }
    // 9000 bytes (three blocks) of a pattern; `changedAt` > 0 changes that one byte.
    static void writeImage(const std::filesystem::path& path, size_t changedAt)
    {
        std::string image(9000, '\0');
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7 + 3);
        if (changedAt > 0) image[changedAt] = static_cast<char>(image[changedAt] ^ 0x01);
        std::ofstream(path, std::ios::binary) << image;
    }

    // vlx730-sim SIM_ARGS -- vlx730-update ARGS, the program's waits 100 times shorter; the
    // sim's and the program's standard error go to `err`.
    int run(const std::string& simArgs, const std::string& updateArgs)
    {
        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH << ' ' << simArgs << " -- " << VLX730_UPDATE_PATH << ' '
            << updateArgs << " </dev/null >/dev/null 2>" << m_err;
        return testsupport::runCommand(cmd.str()).exitStatus;
    }
    int runUpdate(const std::string& simArgs, const std::string& extra = "")
    {
        return run(simArgs, "--package " + m_dir.string() + " --no-history " + extra);
    }
    std::string err() const { return testsupport::readFile(m_err); }

    static vlxrec::Recording read(const std::filesystem::path& path)
    {
        std::string error;
        auto recording = vlxrec::readRecording(path, error);
        EXPECT_TRUE(recording) << error;
        return recording.value_or(vlxrec::Recording{});
    }
    static std::vector<const vlxrec::RecordedLine*> linesOf(const vlxrec::Recording& r, std::string_view kind)
    {
        std::vector<const vlxrec::RecordedLine*> out;
        for (const auto& line : r.lines)
            if (line.kind == kind) out.push_back(&line);
        return out;
    }
    static std::string text(const vlxrec::RecordedLine& line) { return {line.bytes.begin(), line.bytes.end()}; }

    testsupport::ScratchFolder m_scratch{"vlx-record"};
    const std::filesystem::path m_dir = m_scratch.path() / "pkg";
    const std::filesystem::path m_file = m_scratch.path() / "run.jsonl";
    const std::filesystem::path m_err = m_scratch.path() / "err.txt";

private:
    bool m_made = std::filesystem::create_directory(m_dir);
};

TEST_F(Recording, ARunHoldsItsFramesInOrderAndNeverTheFtpPassword)
{
    ASSERT_EQ(runUpdate(kUnitWithPassword, "--record " + m_file.string()), 0) << err();

    // Not in any form: the file's bytes are searched, not what a reader makes of them.
    const std::string bytes = testsupport::readFile(m_file);
    EXPECT_EQ(bytes.find("Hunter2Secret"), std::string::npos);

    const auto r = read(m_file);
    EXPECT_EQ(r.version, 1);
    EXPECT_EQ(r.header.at("command").get<std::string>(), "update");
    ASSERT_FALSE(linesOf(r, "udev").empty());
    EXPECT_EQ(linesOf(r, "udev").front()->fields.at("serial").get<std::string>(), "00012AB3");

    // Each request on the serial link is answered on it before the next one goes out, and the
    // times never run backwards.
    uint64_t last = 0;
    std::optional<Link> awaiting;
    std::vector<std::string> serialRequests;
    for (const auto& line : r.lines) {
        EXPECT_GE(line.timeUs, last) << line.kind;
        last = line.timeUs;
        if (line.kind == "tx") {
            EXPECT_FALSE(awaiting) << "a request before the reply to the one before: " << text(line);
            awaiting = line.link;
            if (line.link == Link::Serial) serialRequests.push_back(text(line).substr(4, 5));
        } else if (line.kind == "rx") {
            EXPECT_EQ(line.link, awaiting);
            awaiting.reset();
        }
    }
    ASSERT_GE(serialRequests.size(), 5u);
    EXPECT_EQ(serialRequests.front(), "EWAIT");
    EXPECT_EQ(std::count(serialRequests.begin(), serialRequests.end(), "EFIRM"), 3);
    EXPECT_EQ(serialRequests.back(), "EINIT");

    // The image's data stays out; the block's header and the frame's checksum are kept.
    for (const auto* block : linesOf(r, "tx")) {
        if (text(*block).substr(4, 5) == "EFIRM") {
            EXPECT_EQ(block->omitted, 4096u + 4u);
        }
    }

    // The restart: the unit went away (an open failed) and came back (an open succeeded).
    const auto opens = linesOf(r, "open");
    const auto failed = std::find_if(opens.begin(), opens.end(), [](auto* l) { return l->result && *l->result < 0; });
    ASSERT_NE(failed, opens.end());
    EXPECT_TRUE(std::any_of(failed, opens.end(), [](auto* l) { return l->result && *l->result == 0; }));

    // The settings reply that held the password says it was replaced.
    const auto replies = linesOf(r, "rx");
    const auto servers = std::find_if(replies.begin(), replies.end(), [](auto* l) { return text(*l).find("RNSRV:") != std::string::npos; });
    ASSERT_NE(servers, replies.end());
    EXPECT_EQ((*servers)->redacted, std::vector<std::string>{"FTPPW"});
    EXPECT_NE(text(**servers).find("FTPPW="), std::string::npos);

    const auto outcome = linesOf(r, "outcome");
    ASSERT_EQ(outcome.size(), 1u);
    EXPECT_EQ(outcome[0]->fields.at("outcome").get<std::string>(), "confirmed");
    EXPECT_EQ(outcome[0]->fields.at("exit_status").get<double>(), 0);
    ASSERT_EQ(linesOf(r, "package").size(), 1u);
}

TEST_F(Recording, InfoRecordsTheCommandChannel)
{
    ASSERT_EQ(run("--setting RNSRV.FTPPW=Hunter2Secret", "info --record " + m_file.string()), 0) << err();
    EXPECT_EQ(testsupport::readFile(m_file).find("Hunter2Secret"), std::string::npos);
    const auto r = read(m_file);
    EXPECT_EQ(r.header.at("command").get<std::string>(), "info");
    std::vector<std::string> commands;
    for (const auto* tx : linesOf(r, "tx"))
        if (tx->link == Link::Command) commands.push_back(text(*tx).substr(4, 5));
    EXPECT_NE(std::find(commands.begin(), commands.end(), "RNSRV"), commands.end());
    ASSERT_EQ(linesOf(r, "outcome").size(), 1u);
    EXPECT_EQ(linesOf(r, "outcome")[0]->fields.at("exit_status").get<double>(), 0);
}

TEST_F(Recording, AReplayGetsTheRecordedRequestsByteForByte)
{
    ASSERT_EQ(runUpdate(kUnitWithPassword, "--record " + m_file.string() + " --record-image"), 0) << err();
    const auto frameLog = m_scratch.path() / "frames.txt";
    ASSERT_EQ(runUpdate("--replay " + m_file.string() + " --frame-log " + frameLog.string()), 0) << err();

    // The frame log's last field is each received frame in hexadecimal.
    std::vector<std::string> replayed;
    for (const auto& line : testsupport::splitLines(testsupport::readFile(frameLog)))
        replayed.push_back(line.substr(line.rfind(' ') + 1));
    std::vector<std::string> recorded;
    const auto recording = read(m_file);
    for (const auto* tx : linesOf(recording, "tx")) {
        std::string hex;
        for (uint8_t b : tx->bytes) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        recorded.push_back(hex);
    }
    EXPECT_EQ(replayed, recorded);
}

TEST_F(Recording, AChangedImageByteNamesTheFirstDifferingRequest)
{
    for (const bool withImage : {true, false}) {
        SCOPED_TRACE(withImage ? "image recorded" : "image left out");
        writeImage(m_dir / "firm.bin", 0);
        ASSERT_EQ(runUpdate(kUnitWithPassword, "--record " + m_file.string() + (withImage ? " --record-image" : "")), 0)
            << err();
        // A byte of the second block: requests 1 and 2 (the wait and the first block) still match.
        writeImage(m_dir / "firm.bin", 5000);
        EXPECT_EQ(runUpdate("--replay " + m_file.string()), 92);
        const std::string said = err();
        // The block's header holds its data's CRC, at byte 25 of the frame.
        EXPECT_NE(said.find("replay: request 3 differs from recorded request 3 at byte 25"), std::string::npos) << said;
        EXPECT_NE(said.find("  recorded: serial 54322D10"), std::string::npos) << said;
        EXPECT_NE(said.find("  received: serial 54322D10"), std::string::npos) << said;
    }
}

TEST_F(Recording, LooseReplayPassesOverRetriesTheProgramDidNotMake)
{
    ASSERT_EQ(runUpdate(kUnitWithPassword, "--record " + m_file.string()), 0) << err();
    // The recording as if the unit had been sent the first block twice, answering both.
    std::vector<std::string> lines = testsupport::splitLines(testsupport::readFile(m_file));
    const auto block = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("\"ev\":\"tx\"") != std::string::npos && l.find("EFIRM") != std::string::npos;
    });
    ASSERT_NE(block, lines.end());
    lines.insert(block + 2, {*block, *(block + 1)});
    const auto edited = m_scratch.path() / "retried.jsonl";
    std::ofstream out(edited);
    for (const auto& line : lines) out << line << '\n';
    out.close();

    EXPECT_EQ(runUpdate("--replay " + edited.string()), 92);
    EXPECT_NE(err().find("request 3 differs from recorded request 3"), std::string::npos) << err();
    EXPECT_EQ(runUpdate("--replay " + edited.string() + " --replay-loose"), 0) << err();
    // Loose does not let the distinct requests change their order: another image still differs.
    writeImage(m_dir / "firm.bin", 5000);
    EXPECT_EQ(runUpdate("--replay " + edited.string() + " --replay-loose"), 92);
}

TEST_F(Recording, AStationWritesOneFilePerUnitsRunInItsFolder)
{
    for (const std::string station : {"--station", "--station --gang 2"}) {
        SCOPED_TRACE(station);
        const auto folder = m_scratch.path() / "runs";
        std::filesystem::remove_all(folder);
        std::ostringstream cmd;
        // Units in turn need the sim under the preload library, to announce them on udev.
        cmd << "VLX730_TIME_SCALE=100 umockdev-wrapper " << VLX730_SIM_PATH
            << " --in-turn --add-unit 00012AB4 --interrupt-when-done --version 0.90 --version-after 1.00"
               " --restart-down 100 -- "
            << VLX730_UPDATE_PATH << " --package " << m_dir << " --no-history " << station << " --record " << folder
            << " </dev/null >/dev/null 2>" << m_err;
        ASSERT_EQ(testsupport::runCommand(cmd.str()).exitStatus, 0) << err();

        std::vector<std::string> units;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find("-slot") != std::string::npos, station.find("--gang") != std::string::npos) << name;
            units.push_back(name.substr(name.size() - std::string("00012AB3.jsonl").size(), 8));
            const auto r = read(entry.path());
            ASSERT_EQ(linesOf(r, "outcome").size(), 1u) << name;
            EXPECT_EQ(linesOf(r, "outcome")[0]->fields.at("serial").get<std::string>(), units.back());
            EXPECT_EQ(linesOf(r, "outcome")[0]->fields.at("outcome").get<std::string>(), "confirmed");
        }
        std::sort(units.begin(), units.end());
        EXPECT_EQ(units, (std::vector<std::string>{"00012AB3", "00012AB4"}));
    }
}

// The recordings of tests/recordings/, made by scripts/make-recordings.sh with the package
// there (and one on the kernel bed, as that script says), replayed against the program as it is now: each must end as it was recorded.
TEST_F(Recording, TheCorpusReplaysAsRecorded)
{
    const std::filesystem::path corpus = VLX_RECORDINGS_DIR;
    const struct {
        const char* name;
        int advisory;   // the JSON line's advisory: -1 null, 0 false, 1 true
    } cases[] = {
        {"confirmed", 0},        {"slow-restart", 0},      {"rejected-block", -1},
        {"version-unchanged", -1}, {"settings-advisory", 1}, {"pulled-mid-transfer", -1},
        // On the kernel bed: a foreign device took the unit's ttyACM numbers during its restart.
        {"kernel-bed-renumbered", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = corpus / (std::string(c.name) + ".jsonl");
        const auto recorded = read(file);
        ASSERT_EQ(linesOf(recorded, "outcome").size(), 1u);
        const auto& outcome = linesOf(recorded, "outcome")[0]->fields;

        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH << " --replay " << file << " -- " << VLX730_UPDATE_PATH
            << " --package " << corpus / "package" << " --no-history --json </dev/null 2>" << m_err;
        const auto done = testsupport::runCommand(cmd.str());
        EXPECT_EQ(done.exitStatus, outcome.at("exit_status").get<double>()) << err();
        auto json = testsupport::lastJsonLine(done.output);
        EXPECT_EQ(json["status"].get<double>(), outcome.at("status").get<double>());
        // Why it failed, and its particulars, as the recording's outcome says.
        EXPECT_EQ(json["reason"].serialize(), outcome.at("reason").serialize());
        EXPECT_EQ(json["detail"].serialize(), outcome.at("detail").serialize());
        if (c.advisory < 0) EXPECT_TRUE(json["advisory"].is<picojson::null>());
        else EXPECT_EQ(json["advisory"].get<bool>(), c.advisory == 1);
    }
}

} // namespace
