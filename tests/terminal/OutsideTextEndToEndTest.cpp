// Texts from outside on the way to a terminal, with the built programs: a virtual unit that
// reports a version made to retitle and clear the terminal, and a control file whose title
// and version do the same. What people read (stderr, the history listing, the CSV) carries
// no control character, one record stays one line, and the --json outputs keep the exact
// texts (JSON escapes them itself).
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line that holds what a terminal would act on (a C0 control, DEL, a C1 or bidi
// control, a byte that is not UTF-8), shown escaped; empty when no line does. Lines end at
// LF, or at CR LF when `crLfLines` (the CSV); a CR anywhere else is a finding.
std::string firstActive(const std::string& text, bool crLfLines = false)
{
    for (const std::string& line : testsupport::splitLines(text)) {
        std::string body = line;
        if (crLfLines && body.ends_with('\r')) body.pop_back();
        const std::string shown = vlx::shownText(body);
        if (shown != body) return "in line \"" + shown + "\"";
    }
    return {};
}

// No C0 control but the line feeds between lines, and no DEL: what JSON output promises
// (it keeps other characters as they are, so that a reader gets the exact text).
bool withoutC0(const std::string& text)
{
    for (const char c : text)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) return false;
    return true;
}

std::string textOf(const picojson::value& v) { return v.is<std::string>() ? v.get<std::string>() : "(not a text)"; }

class OutsideTextEndToEnd : public ::testing::Test {
protected:
    // A package folder whose control file holds `title` and `version` as bytes, with an
    // optional station.conf.
    std::filesystem::path package(const std::string& name, const std::string& title, const std::string& version,
                                  const std::string& minimum = {})
    {
        const auto dir = m_scratch.path() / name;
        std::filesystem::create_directories(dir / "config" / "vlx730");
        std::ofstream(dir / "UpDateMng.txt", std::ios::binary)
            << "#T# " << title << "\n#V# " << version << "\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(dir / "firm.bin", std::ios::binary) << std::string(9000, '\x42');
        if (!minimum.empty())
            std::ofstream(dir / "config" / "vlx730" / "station.conf") << "minimum-version = " << minimum << "\n";
        return dir;
    }

    // vlx730-update on a virtual unit that reports `unitVersion` (through the environment,
    // byte for byte); stdout is returned, stderr kept in `err`.
    testsupport::CommandResult run(const std::filesystem::path& dir, const std::string& unitVersion,
                                   const std::string& updateArgs, std::string& err)
    {
        ::setenv("VLX_TEST_UNIT_VERSION", unitVersion.c_str(), 1);
        std::ostringstream cmd;
        cmd << "XDG_CONFIG_HOME=" << dir / "config" << " VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH
            << " --version \"$VLX_TEST_UNIT_VERSION\" --version-after 1.00 --restart-down 100 -- " << VLX730_UPDATE_PATH
            << " --package " << dir << " --history " << dir / "history.db" << " --json " << updateArgs
            << " </dev/null 2>" << dir / "stderr.txt";
        const auto result = testsupport::runCommand(cmd.str());
        ::unsetenv("VLX_TEST_UNIT_VERSION");
        err = readFile(dir / "stderr.txt");
        return result;
    }

    std::string history(const std::filesystem::path& dir, const std::string& how)
    {
        return testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " history " + how + " --history " +
                                       (dir / "history.db").string() + " 2>&1")
            .output;
    }

    testsupport::ScratchFolder m_scratch{"vlx-outside-text"};
};

TEST_F(OutsideTextEndToEnd, AUnitsHostileVersionIsShownEscapedAndKeptExactly)
{
    // A title set by OSC and BEL, a screen clear, a line of its own, C1 CSI as UTF-8 and a
    // bidi override; 9.x is newer than the package's 1.00, so the version rule quotes it.
    const std::string version = "9.0\x1b]0;owned\x07\x1b[2J\r\nfake line\xc2\x9b" "31m\xe2\x80\xae" "exe.txt";
    const std::string shown = "9.0\\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0afake line\\u009b31m\\u202eexe.txt";
    struct Case {
        const char* name;
        std::string args;
        int exitStatus;
    };
    const Case cases[] = {
        {"refused as a downgrade", "", 2},
        {"allowed downgrade", "--allow-downgrade", 0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = package(std::to_string(++index), "VLX730NA", "1.00", "0.50");
        std::string err;
        const auto result = run(dir, version, c.args, err);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << err;

        // The operator reads what the unit said, and nothing of it reaches the terminal raw.
        EXPECT_EQ(firstActive(err), "");
        EXPECT_NE(err.find(shown), std::string::npos) << err;
        EXPECT_TRUE(withoutC0(result.output)) << "JSON escapes C0 controls and DEL itself";
        auto summary = testsupport::lastJsonLine(result.output);
        EXPECT_EQ(textOf(summary["from_version"]), version);

        // The history's listing: one record, one line.
        const std::string listing = history(dir, "");
        ASSERT_EQ(testsupport::splitLines(listing).size(), 1u) << listing;
        EXPECT_EQ(firstActive(listing), "");
        EXPECT_NE(listing.find("from " + shown + " (downgrade"), std::string::npos) << listing;
        const auto records = testsupport::splitLines(history(dir, "--json"));
        ASSERT_EQ(records.size(), 1u);
        auto record = testsupport::parseJsonObject(records[0]);
        EXPECT_EQ(textOf(record["from_version"]), version);
    }
}

TEST_F(OutsideTextEndToEnd, AControlFilesHostileTitleAndVersionAreShownEscaped)
{
    // The control file is read byte for byte: 0x9B arrives as C1 CSI, the CR stays inside
    // the value (only the one before LF ends a line).
    const std::string title = "VLX\x1b]2;owned\x1b\\\x1b[2J";
    const std::string version = "1.00\rX\x9b" "1m";
    const auto dir = package("control", title, version);
    std::string err;
    run(dir, "1.00", "", err);

    EXPECT_EQ(firstActive(err), "");
    EXPECT_NE(err.find("VLX\\x1b]2;owned\\x1b\\\\x1b[2J"), std::string::npos) << err;
    EXPECT_NE(err.find("(1.00\\x0dX\\u009b1m)"), std::string::npos) << err;

    const std::string listing = history(dir, "");
    ASSERT_EQ(testsupport::splitLines(listing).size(), 1u) << listing;
    EXPECT_EQ(firstActive(listing), "");
    EXPECT_NE(listing.find("version 1.00\\x0dX\\u009b1m "), std::string::npos) << listing;

    // The CSV: a header and one record, CR LF only at their ends, the version escaped.
    const std::string csv = history(dir, "--csv");
    EXPECT_EQ(testsupport::splitLines(csv).size(), 2u) << csv;
    EXPECT_EQ(firstActive(csv, true), "");
    EXPECT_NE(csv.find(",1.00\\x0dX\\u009b1m,"), std::string::npos) << csv;

    // The record keeps the control file's text as it was read.
    const auto records = testsupport::splitLines(history(dir, "--json"));
    ASSERT_EQ(records.size(), 1u);
    auto record = testsupport::parseJsonObject(records[0]);
    EXPECT_EQ(textOf(record["control_version"]), vlx::toUtf8(vlx::fromBytes(version)));
}

} // namespace
