// Where a station finds its plant's server: the option, the environment, the user's
// station.conf; the file's line format and its bounds; a password others may read.
#include "station/HistoryServerSetting.h"

#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Checks how the history server's setting is found: configValue is run directly on file text, then
// findHistoryServer on a station.conf written to a scratch folder. The fixture points
// XDG_CONFIG_HOME at that folder and clears the program's own variable, so each lookup starts from
// a known state. Both functions append their messages to a vector the caller owns, and the tests
// judge it by count and wording.
TEST(StationConfig, ReadsTheKeyFromKeyValueLines)
{
    struct Case {
        const char* name;
        std::string text;
        // nullopt means the key was not found, "" that it was found without a value. The two must
        // stay distinct, because an empty value ends the search.
        std::optional<std::string> value;
        size_t warnings;
    };
    // In the too long line the value alone has kMaxConfigLine characters, so the 17 of
    // "history-server = " put it over the bound. That line costs one warning and the next is still
    // read.
    const Case cases[] = {
        {"plain", "history-server = host=db dbname=plant\n", "host=db dbname=plant", 0},
        {"comments, blanks, spaces and tabs", "# the plant\n\n  \thistory-server\t=  postgresql://db/plant  \n", "postgresql://db/plant", 0},
        {"'=' and '#' inside the value", "history-server = postgresql://s:p#w=d@db/plant?sslmode=require\n",
         "postgresql://s:p#w=d@db/plant?sslmode=require", 0},
        {"the last line wins", "history-server = a\nhistory-server = b", "b", 0},
        {"an empty value says no server", "history-server =\n", "", 0},
        {"a key the program does not know (a typo) is warned of", "histroy-server = a\n", std::nullopt, 1},
        {"commented out", "#history-server = a\n", std::nullopt, 0},
        {"a line that is not key = value", "history-server postgresql://db\n", std::nullopt, 1},
        {"a line too long", "history-server = " + std::string(kMaxConfigLine, 'x') + "\nhistory-server = short\n",
         "short", 1},
        {"carriage returns", "history-server = a\r\n", "a", 0},
        {"port numbers beside it are not unknown keys", "slot pci-0000:00:14.0-usb-0:2 = 2\nhistory-server = a\n", "a", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        EXPECT_EQ(configValue(c.text, "history-server", "station.conf", warnings), c.value);
        EXPECT_EQ(warnings.size(), c.warnings);
        for (const auto& w : warnings) EXPECT_NE(w.find("station.conf:"), std::string::npos) << w;
    }
}

// The environment belongs to the whole process, so both variables are cleared after each test to
// keep them from reaching the next.
class HistoryServerLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_scratch.path().c_str(), 1);
        ::unsetenv("VLX730_HISTORY_SERVER");
        // writeConfig needs this folder: an ofstream creates a file but not its parent
        // directories.
        std::filesystem::create_directories(m_scratch.path() / "vlx730");
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("VLX730_HISTORY_SERVER");
    }
    void writeConfig(const std::string& text, mode_t mode)
    {
        const auto path = m_scratch.path() / "vlx730" / "station.conf";
        // The temporary stream closes at the end of this statement, so the text is written before
        // the mode changes. Opening truncates, so a second call replaces the first text.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    testsupport::ScratchFolder m_scratch{"vlx-conf"};
};

TEST_F(HistoryServerLookup, OptionThenEnvironmentThenTheUsersFile)
{
    writeConfig("history-server = from-file\n", 0600);
    // One vector serves all the lookups, so the final check covers every step.
    std::vector<std::string> warnings;
    EXPECT_EQ(findHistoryServer(std::nullopt, warnings).connection, "from-file");
    EXPECT_EQ(findHistoryServer(std::nullopt, warnings).source, userStationConfigPath());
    ::setenv("VLX730_HISTORY_SERVER", "from-env", 1);
    EXPECT_EQ(findHistoryServer(std::nullopt, warnings).connection, "from-env");
    EXPECT_EQ(findHistoryServer(std::string("from-option"), warnings).connection, "from-option");
    // An empty value ends the search: no server, whatever the file says.
    ::setenv("VLX730_HISTORY_SERVER", "", 1);
    EXPECT_EQ(findHistoryServer(std::nullopt, warnings).connection, "");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(HistoryServerLookup, WarnsOfAPasswordOthersMayReadWithoutShowingIt)
{
    const std::string secret = "pl4nt-s3cret";
    struct Case {
        std::string text;
        mode_t mode;
        bool warned;
    };
    // A warning takes both a password and a mode that lets others read: 0640 opens the file to the
    // group alone, and that is enough.
    const Case cases[] = {
        {"history-server = host=db password=" + secret + "\n", 0644, true},
        {"history-server = postgresql://s:" + secret + "@db/plant\n", 0640, true},
        {"history-server = host=db password=" + secret + "\n", 0600, false},
        {"history-server = host=db\n", 0644, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        writeConfig(c.text, c.mode);
        std::vector<std::string> warnings;
        // The warning does not withhold the setting: the connection is still returned.
        EXPECT_FALSE(findHistoryServer(std::nullopt, warnings).connection.empty());
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        for (const auto& w : warnings) {
            EXPECT_NE(w.find("chmod 600"), std::string::npos) << w;
            EXPECT_EQ(w.find(secret), std::string::npos) << w;
        }
    }
}

TEST_F(HistoryServerLookup, AFileTooLargeIsIgnoredWithAWarning)
{
    // The comment line alone reaches kMaxConfigSize, so the valid setting after it lies past the
    // bound and must not be used.
    writeConfig(std::string(kMaxConfigSize, '#') + "\nhistory-server = x\n", 0600);
    std::vector<std::string> warnings;
    const auto found = findHistoryServer(std::nullopt, warnings);
    EXPECT_NE(found.source, userStationConfigPath());
    // Fatal, because the next line reads warnings[0].
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("larger than"), std::string::npos) << warnings[0];
}

} // namespace
