// Where a station finds its plant's server: the option, the environment, the user's
// station.conf; the file's line format and its bounds; a password others may read; and
// whether it follows the server's releases, by its options or station.conf.
#include "station/HistoryServerSetting.h"
#include "station/PortSlots.h"
#include "station/SharedStationOptions.h"

#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// Each case hands the whole text of a file to the parser, so one case can show how lines act on
// each other. Both the value and the number of warnings are compared: a line that is passed over
// silently and one that is passed over with a warning are different results.
TEST(StationConfig, ReadsTheKeyFromKeyValueLines)
{
    struct Case {
        const char* name;
        std::string text;
        // No value means that no usable line sets the key, while an empty string means that a line
        // sets it to nothing. The two must stay apart, because an empty setting ends the search
        // for a server.
        std::optional<std::string> value;
        size_t warnings;
    };
    // The value starts after the first '=' of a line, so later '=' and '#' belong to it. In the
    // case of the long line, the 17 characters of "history-server = " come on top of
    // kMaxConfigLine, so the line is over the bound. It costs one warning, and reading goes on to
    // the next line, which gives "short".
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
        // The name passed in as the third argument must come back in the warning, followed by a
        // colon, so that a reader can tell which file to open.
        for (const auto& w : warnings) EXPECT_NE(w.find("station.conf:"), std::string::npos) << w;
    }
}

// The settings as read once: a key from the first file that sets it (the user's), the last
// of its lines there; the ports' numbers from both, the user's winning.
TEST(StationConfig, TheUsersFileComesFirstAndItsSlotNumbersWin)
{
    StationConfig config;
    // The order of the pushes is the order of precedence, so the user's file has to go in first.
    config.files.push_back({"user.conf", 0600, configLines("group = a\ngroup = b\nslot p1 = 2\n", "user.conf", nullptr)});
    config.files.push_back({"system.conf", 0644,
                            configLines("group = c\nminimum-version = 1.10\nslot p1 = 1\nslot p2 = 2\nslot p3 = 3\n",
                                        "system.conf", nullptr)});
    const auto group = config.find("group");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->value, "b");
    EXPECT_EQ(group->source, "user.conf");
    // The user's file has no such line, so the search goes on to the second file, and the source
    // shows where the value came from.
    const auto minimum = config.find(kMinimumVersionKey);
    ASSERT_TRUE(minimum);
    EXPECT_EQ(minimum->source, "system.conf");
    EXPECT_FALSE(config.find("release-from-server"));
    std::vector<std::string> warnings;
    // p1 takes 2 from the user's file over the system's 1. The system's p2 also asks for 2, which
    // p1 now holds, so p2 drops out without a warning; p3 keeps 3.
    EXPECT_EQ(slotNamesOf(config, warnings), (std::map<std::string, int>{{"p1", 2}, {"p3", 3}}));
    EXPECT_TRUE(warnings.empty());
}

// Points the lookup at a scratch folder through the environment, so that the settings of whoever
// runs the tests play no part. The environment belongs to the whole process, which is why both
// variables are cleared again after each test.
class HistoryServerLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_CONFIG_HOME", m_scratch.path().c_str(), 1);
        ::unsetenv("VLX730_HISTORY_SERVER");
        // Opening a file for writing does not create its folder, so writeConfig needs this one to
        // exist.
        std::filesystem::create_directories(m_scratch.path() / "vlx730");
    }
    void TearDown() override
    {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("VLX730_HISTORY_SERVER");
    }
    // Replaces the user's file and then sets its mode. The mode is set by chmod because the one a
    // new file gets depends on the umask, and an existing file would keep its old one.
    void writeConfig(const std::string& text, mode_t mode)
    {
        const auto path = m_scratch.path() / "vlx730" / "station.conf";
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before anyone reads it.
        std::ofstream(path) << text;
        ::chmod(path.c_str(), mode);
    }
    testsupport::ScratchFolder m_scratch{"vlx-conf"};
};

TEST_F(HistoryServerLookup, OptionThenEnvironmentThenTheUsersFile)
{
    writeConfig("history-server = from-file\n", 0600);
    // Shared by every lookup below, so the one check at the end covers them all.
    std::vector<std::string> warnings;
    EXPECT_EQ(machineHistoryServer(warnings).connection, "from-file");
    EXPECT_EQ(machineHistoryServer(warnings).source, userStationConfigPath());
    ::setenv("VLX730_HISTORY_SERVER", "from-env", 1);
    EXPECT_EQ(machineHistoryServer(warnings).connection, "from-env");
    // The environment still says "from-env" here and the file "from-file", so the option is seen
    // to win over both.
    EXPECT_EQ(findHistoryServer(std::string("from-option"), readStationConfig(), warnings).connection, "from-option");
    // An empty value ends the search: no server, whatever the file says.
    ::setenv("VLX730_HISTORY_SERVER", "", 1);
    EXPECT_EQ(machineHistoryServer(warnings).connection, "");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(HistoryServerLookup, WarnsOfAPasswordOthersMayReadWithoutShowingIt)
{
    // An unusual text, so that finding it in a warning can only mean that the password was copied
    // there.
    const std::string secret = "pl4nt-s3cret";
    struct Case {
        std::string text;
        mode_t mode;
        bool warned;
    };
    // It takes both a password and a mode that lets others read: 0640 is enough, as the group can
    // read it, while 0600 with a password and 0644 without one give no warning. The password is
    // recognised as a key and inside a URL.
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
        // The warning does not stop the setting from being used.
        EXPECT_FALSE(machineHistoryServer(warnings).connection.empty());
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
        for (const auto& w : warnings) {
            EXPECT_NE(w.find("chmod 600"), std::string::npos) << w;
            EXPECT_EQ(w.find(secret), std::string::npos) << w;
        }
    }
}

TEST_F(HistoryServerLookup, AFileTooLargeIsIgnoredWithAWarning)
{
    // The filler is a comment line of the full permitted size, so the line break and the setting
    // after it put the file over the bound.
    writeConfig(std::string(kMaxConfigSize, '#') + "\nhistory-server = x\n", 0600);
    std::vector<std::string> warnings;
    const auto found = machineHistoryServer(warnings);
    // Compares the source instead of asking for an empty connection, as a setting from elsewhere
    // on the machine may still be found.
    EXPECT_NE(found.source, userStationConfigPath());
    ASSERT_FALSE(warnings.empty());
    EXPECT_NE(warnings[0].find("larger than"), std::string::npos) << warnings[0];
}

// A station.conf that someone other than root and this user could have written is read with
// a warning naming who could (ignoring it would drop its minimum-version as well), and one
// that is no regular file (a FIFO) is ignored at once and never stalls the program. The
// user's own file, and root's, are read without a word.
TEST_F(HistoryServerLookup, AFileAnotherUserCouldHaveWrittenIsReadWithAWarning)
{
    const auto folder = m_scratch.path() / "vlx730";
    const auto conf = folder / "station.conf";
    // Giving a file to another user takes root's rights, so the cases that do so depend on this.
    const bool root = ::geteuid() == 0;
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* name;
        // Sets up the case in a freshly made folder. A failed ASSERT inside it leaves this
        // function only, and the loop carries on with its checks.
        std::function<void()> plant;
        bool read;
        const char* warning;   // a part of the one warning; empty: none
        bool needsRoot = false;
    };
    const auto plain = [&](mode_t mode) {
        writeConfig("history-server = planted\n", mode);
    };
    const std::vector<Case> cases = {
        {"the user's own file", [&] { plain(0644); }, true, ""},
        {"a file others may write", [&] { plain(0666); }, true, "may be written by group or others (mode 0666)"},
        {"a file its group may write", [&] { plain(0620); }, true, "(mode 0620)"},
        {"a folder others may write",
         [&] {
             // The file itself is in order here; whoever may write to the folder could still put
             // another file in its place.
             plain(0644);
             ::chmod(folder.c_str(), 0777);
         },
         true, "vlx730 may be written by group or others (mode 0777)"},
        {"a link to a file in a folder others may write",
         [&] {
             // Lies outside the folder that is emptied before each case. The expected warning
             // names this folder, where the link leads, and the sticky bit in 01777 does not
             // prevent it.
             const auto loose = m_scratch.path() / "loose";
             std::filesystem::create_directories(loose);
             ::chmod(loose.c_str(), 01777);
             std::ofstream(loose / "planted.conf") << "history-server = planted\n";
             ::chmod((loose / "planted.conf").c_str(), 0644);
             std::filesystem::create_symlink(loose / "planted.conf", conf);
         },
         true, "loose may be written by group or others (mode 1777)"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(conf.c_str(), 0644), 0); }, false, "is a FIFO, not a regular file"},
        {"a file of another user",
         [&] {
             plain(0644);
             ASSERT_EQ(::chown(conf.c_str(), kNobody, kNobody), 0);
         },
         true, "belongs to user 65534", true},
        {"a folder of another user",
         [&] {
             // The file is written first and the folder changes hands afterwards, so the file
             // still belongs to this user and the folder alone causes the warning.
             plain(0644);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         },
         true, "belongs to user 65534", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes over a single case; GTEST_SKIP would end the whole test.
        if (c.needsRoot && !root) {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root to hand a file to another user\n";
            continue;
        }
        // Clears what the last case left. Writing to a leftover FIFO would block until someone
        // read from it, and writing through a leftover link would change the file it leads to.
        std::filesystem::remove_all(folder);
        // The mode is then set explicitly because the umask shapes the one given here: with 002
        // the folder would be 0775, writable by its group, and cases that expect silence would get
        // a warning.
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0755);
        c.plant();
        std::vector<std::string> warnings;
        // The same file is read in three ways: the server lookup, the settings as a whole and the
        // text of one file. Each keeps its own warnings, since each has to report the problem by
        // itself.
        const auto found = machineHistoryServer(warnings);
        const StationConfig config = readStationConfig();
        std::vector<std::string> settingWarnings = config.warnings;
        const auto setting = config.find("history-server");
        std::vector<std::string> textWarnings;
        const auto text = readStationConfigFile(conf.string(), textWarnings);
        if (c.read) {
            EXPECT_EQ(found.connection, "planted");
            ASSERT_TRUE(setting);
            EXPECT_EQ(setting->value, "planted");
            EXPECT_TRUE(text);
        } else {
            EXPECT_NE(found.source, conf.string());
            EXPECT_NE(found.connection, "planted");
            // A setting from another file is acceptable here, but not the planted value.
            EXPECT_FALSE(setting && setting->value == "planted");
            EXPECT_FALSE(text);
        }
        for (const auto* w : {&warnings, &settingWarnings, &textWarnings}) {
            if (*c.warning == '\0') {
                // The message after << is evaluated only when the check fails, and then the list
                // has a first element.
                EXPECT_TRUE(w->empty()) << w->front();
                continue;
            }
            // Stops the test on a wrong count, because front() on an empty list is undefined.
            ASSERT_EQ(w->size(), 1u);
            EXPECT_NE(w->front().find(c.warning), std::string::npos) << w->front();
            EXPECT_NE(w->front().find("station.conf"), std::string::npos) << w->front();
        }
    }
}

// Runs options and file text together through stationReleaseChoice. An empty group or package
// folder in the options stands for one that was not given.
TEST_F(HistoryServerLookup, FollowsTheReleasesByItsOptionsElseStationConfAndRefusesAPackageThen)
{
    struct Case {
        const char* name;
        const char* config;
        bool releaseFromServer;
        const char* group;
        const char* packageDir;
        bool follow;
        const char* expectGroup;
        bool conflict;
    };
    // The group is reported only when the station follows: in the last case station.conf names
    // line3, yet the result is empty. In the refused case follow is false too, so the conflict
    // text is what tells it from a plain "no".
    const Case cases[] = {
        {"the option, its group", "", true, "line1", "", true, "line1", false},
        {"the option, station.conf's group", "group = line3\n", true, "", "", true, "line3", false},
        {"station.conf alone", "release-from-server = yes\ngroup = line3\n", false, "", "", true, "line3", false},
        {"station.conf, the group of the option", "release-from-server = yes\ngroup = line3\n", false, "line1", "", true,
         "line1", false},
        {"station.conf and a package of its own: refused", "release-from-server = yes\n", false, "", "pkg", false, "",
         true},
        {"station.conf says no: the package is sent", "release-from-server = no\n", false, "", "pkg", false, "", false},
        {"nothing says follow", "group = line3\n", false, "", "", false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(c.config, 0600);
        SharedStationOptions options;
        options.releaseFromServer = c.releaseFromServer;
        options.group = c.group;
        options.packageDir = c.packageDir;
        const StationConfig config = readStationConfig();
        const StationReleaseChoice choice = stationReleaseChoice(options, config);
        EXPECT_EQ(choice.follow, c.follow);
        EXPECT_EQ(choice.group, c.expectGroup);
        EXPECT_EQ(!choice.conflict.empty(), c.conflict) << choice.conflict;
        // The refusal names the file that asks to follow, so that the operator knows what to mend.
        if (c.conflict) {
            EXPECT_NE(choice.conflict.find(userStationConfigPath()), std::string::npos) << choice.conflict;
        }
        // Shows that the keys used above are known ones and that mode 0600 gives no cause for a
        // warning; a refusal is reported in the choice, not here.
        EXPECT_TRUE(config.warnings.empty());
    }
}

} // namespace
