// The options vlx730-update --station --gang and vlx730-station share: each command line
// gives both programs the same options, or the same error.
#include "station/SharedStationOptions.h"
#include "ui/station/StationOptions.h"
#include "ui/terminal/TerminalOptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The shared options as one line, so that a case states them at a glance.
std::string described(const SharedStationOptions& o)
{
    std::ostringstream out;
    out << "package=" << o.packageDir << " follow=" << o.releaseFromServer << " history=" << o.historyPath
        << " no-history=" << o.noHistory << " server=" << (o.historyServer ? "'" + *o.historyServer + "'" : "none")
        << " retries=" << o.verifyRetries << "/" << o.checkRetries << " keys=" << o.trustedKeysDir
        << " downgrade=" << o.allowDowngrade;
    return out.str();
}

const std::string kDefaults = "package= follow=0 history= no-history=0 server=none retries=0/0 keys= downgrade=0";

struct Case {
    std::vector<std::string> args;
    std::string expected;   // described() of the options, or the error
};

const Case kCases[] = {
    {{}, kDefaults},
    {{"--package", "pkg", "--history", "runs.db", "--history-server", "postgresql://plant/h", "--verify-retries", "2",
      "--check-retries", "3", "--trusted-keys", "keys", "--allow-downgrade"},
     "package=pkg follow=0 history=runs.db no-history=0 server='postgresql://plant/h' retries=2/3 keys=keys downgrade=1"},
    {{"--release-from-server", "--group", "line3", "--no-history", "--history-server", ""},
     "package= follow=1 history= no-history=1 server='' retries=0/0 keys= downgrade=0"},
    // An empty value names nothing, so it breaks no rule.
    {{"--no-history", "--history", ""}, "package= follow=0 history= no-history=1 server=none retries=0/0 keys= downgrade=0"},
    {{"--release-from-server", "--package", ""}, "package= follow=1 history= no-history=0 server=none retries=0/0 keys= downgrade=0"},
    // The last of an option given twice wins.
    {{"--package", "a", "--package", "b"}, "package=b follow=0 history= no-history=0 server=none retries=0/0 keys= downgrade=0"},
    {{"--history-server", "postgresql://plant/h", "--no-history"},
     "--history-server needs the local history, which --no-history turns off"},
    {{"--no-history", "--history", "runs.db"}, "--history and --no-history exclude each other"},
    {{"--package", "pkg", "--release-from-server"}, "--release-from-server and --package exclude each other"},
    {{"--trusted-keys", ""}, "--trusted-keys needs a value"},
    {{"--package"}, "--package needs a value"},
    {{"--verify-retries", "x"}, "--verify-retries needs a whole number of 0 or more"},
    {{"--check-retries", "-1"}, "--check-retries needs a whole number of 0 or more"},
    {{"--verify-retries", "99999999999"}, "--verify-retries needs a whole number of 0 or more"},
    // A bad value is told before a broken rule.
    {{"--no-history", "--history", "runs.db", "--check-retries", "+1"}, "--check-retries needs a whole number of 0 or more"},
    {{"--no-such-option"}, "unknown argument: --no-such-option"},
};

std::string throughUpdate(const std::vector<std::string>& args)
{
    std::vector<std::string> line = {"--station", "--gang", "2"};
    line.insert(line.end(), args.begin(), args.end());
    std::string error;
    const auto opts = ParseTerminalOptions(line, error);
    return opts ? described(sharedStationOptions(*opts)) : error;
}

std::string throughStation(const std::vector<std::string>& args)
{
    std::string error;
    const auto opts = parseStationOptions(args, error);
    return opts ? described(sharedStationOptions(*opts)) : error;
}

TEST(SharedStationOptions, BothProgramsReadACommandLineAlike)
{
    for (const Case& c : kCases) {
        std::string line;
        for (const auto& a : c.args) line += "'" + a + "' ";
        EXPECT_EQ(throughUpdate(c.args), c.expected) << "vlx730-update --station --gang 2 " << line;
        EXPECT_EQ(throughStation(c.args), c.expected) << "vlx730-station " << line;
    }
}

TEST(SharedStationOptions, BothProgramsTakeTheGroupTheyFollow)
{
    std::string error;
    const auto update = ParseTerminalOptions({"--station", "--release-from-server", "--group", "line3"}, error);
    ASSERT_TRUE(update) << error;
    const auto station = parseStationOptions({"--release-from-server", "--group", "line3"}, error);
    ASSERT_TRUE(station) << error;
    EXPECT_EQ(update->group, "line3");
    EXPECT_EQ(station->group, "line3");
}

// A lot is shown on screens and in CSV cells as it is: both programs, and a single run, take
// the same lots and refuse the same texts with the same words (the refused text shown escaped).
TEST(SharedStationOptions, EveryProgramTakesTheSameLots)
{
    const std::string refused =
        "--lot needs a lot of 1 to 40 printable characters, without a space at either end, got ";
    const struct {
        std::string lot;
        std::string expected;   // the lot taken, or the error
    } cases[] = {
        {"LOT-2027-01", "LOT-2027-01"},
        {"ロット 7/A", "ロット 7/A"},
        {std::string(40, 'A'), std::string(40, 'A')},
        // Characters are counted, not bytes: 40 Japanese ones are 120 bytes.
        {[] { std::string s; for (int i = 0; i < 40; ++i) s += "ロ"; return s; }(),
         [] { std::string s; for (int i = 0; i < 40; ++i) s += "ロ"; return s; }()},
        {"", refused + "\"\""},
        {std::string(41, 'A'), refused + "\"" + std::string(41, 'A') + "\""},
        {" LOT", refused + "\" LOT\""},
        {"LOT ", refused + "\"LOT \""},
        {"LOT\t7", refused + "\"LOT\\x097\""},
        {"LOT\n7", refused + "\"LOT\\x0a7\""},
        {"LOT\x1b[2J", refused + "\"LOT\\x1b[2J\""},
        {"LOT\xe2\x80\xae", refused + "\"LOT\\u202e\""},
        {"LOT\xff", refused + "\"LOT\\xff\""},
    };
    const auto lotOrError = [](const auto& opts, const std::string& error) { return opts ? opts->lot : error; };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(lotOrError(ParseTerminalOptions({"--lot", c.lot}, error), error), c.expected) << "single run " << c.lot;
        EXPECT_EQ(lotOrError(ParseTerminalOptions({"--station", "--gang", "2", "--lot", c.lot}, error), error), c.expected)
            << "gang station " << c.lot;
        EXPECT_EQ(lotOrError(parseStationOptions({"--lot", c.lot}, error), error), c.expected) << "window " << c.lot;
    }
    std::string error;
    const auto update = ParseTerminalOptions({"--station", "--lot", "LOT-1"}, error);
    ASSERT_TRUE(update) << error;
    EXPECT_EQ(sharedStationOptions(*update).lot, "LOT-1");
}

// The work order and the operator follow the lot's rule, each in its own words, on every
// program's command line, and each lands in its own field.
TEST(SharedStationOptions, WorkOrderAndOperatorFollowTheLotsRule)
{
    const std::string tail = " of 1 to 40 printable characters, without a space at either end, got ";
    const std::string forty(40, 'W');
    const struct {
        std::string option;
        std::string value;
        std::string expected;   // "lot|work order|operator" taken, or the error
    } cases[] = {
        {"--work-order", "WO-77", "|WO-77|"},
        {"--work-order", forty, "|" + forty + "|"},
        {"--work-order", forty + "W", "--work-order needs a work order" + tail + "\"" + forty + "W\""},
        {"--work-order", "WO ", "--work-order needs a work order" + tail + "\"WO \""},
        {"--work-order", "", "--work-order needs a work order" + tail + "\"\""},
        {"--operator", "佐藤 花子", "||佐藤 花子"},
        {"--operator", "Sato\x1b[2J", "--operator needs a name" + tail + "\"Sato\\x1b[2J\""},
        {"--operator", " Sato", "--operator needs a name" + tail + "\" Sato\""},
        {"--operator", "Sato\xe2\x80\xae", "--operator needs a name" + tail + "\"Sato\\u202e\""},
    };
    const auto taken = [](const auto& opts, const std::string& error) {
        return opts ? opts->lot + "|" + opts->workOrder + "|" + opts->operatorName : error;
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(taken(ParseTerminalOptions({c.option, c.value}, error), error), c.expected) << "single run " << c.value;
        EXPECT_EQ(taken(ParseTerminalOptions({"--station", "--gang", "2", c.option, c.value}, error), error), c.expected)
            << "gang station " << c.value;
        EXPECT_EQ(taken(parseStationOptions({c.option, c.value}, error), error), c.expected) << "window " << c.value;
    }
    std::string error;
    const auto update = ParseTerminalOptions({"--station", "--lot", "L", "--work-order", "W", "--operator", "O"}, error);
    ASSERT_TRUE(update) << error;
    EXPECT_EQ(lotLabelsOf(sharedStationOptions(*update)), (LotLabels{"L", "W", "O"}));
}

// A station.conf of the user's file's lines.
StationConfig configOf(const std::string& text)
{
    StationConfig config;
    const std::string path = "/home/line/.config/vlx730/station.conf";
    config.files.push_back({path, 0, configLines(text, path, nullptr)});
    return config;
}

// Each of the three the command line names wins over station.conf's; a station.conf value the
// rule refuses is not used, and says where it stands.
TEST(SharedStationOptions, TheCommandLineWinsOverStationConfForEachLabel)
{
    const std::string conf = "lot = L-CONF\nwork-order = WO-CONF\noperator = Conf Name\n";
    const struct {
        std::vector<std::string> args;
        std::string text;            // station.conf
        LotLabels expected;
        std::string warning;         // the one warning, or empty
    } cases[] = {
        {{}, "", {}, ""},
        {{}, conf, {"L-CONF", "WO-CONF", "Conf Name"}, ""},
        {{"--operator", "Sato"}, conf, {"L-CONF", "WO-CONF", "Sato"}, ""},
        {{"--lot", "L-1", "--work-order", "WO-1", "--operator", "Sato"}, conf, {"L-1", "WO-1", "Sato"}, ""},
        {{"--work-order", "WO-1"}, "work-order = WO-2\n", {"", "WO-1", ""}, ""},
        // "lot =" names none.
        {{}, "lot =\noperator = Sato\n", {"", "", "Sato"}, ""},
        {{}, "operator = Sato\x1b[2J\nlot = L\n", {"L", "", ""},
         "/home/line/.config/vlx730/station.conf: operator \"Sato\\x1b[2J\" is not 1 to 40 printable characters "
         "without a space at either end, ignored"},
        // The command line's value stands; the refused one is not even looked at.
        {{"--lot", "L-1"}, "lot = " + std::string(41, 'L') + "\n", {"L-1", "", ""}, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto update = ParseTerminalOptions(c.args, error);
        ASSERT_TRUE(update) << error;
        const auto window = parseStationOptions(c.args, error);
        ASSERT_TRUE(window) << error;
        for (const SharedStationOptions& shared : {sharedStationOptions(*update), sharedStationOptions(*window)}) {
            std::vector<std::string> warnings;
            EXPECT_EQ(startingLotLabels(shared, configOf(c.text), warnings), c.expected) << c.text;
            EXPECT_EQ(warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning})
                << c.text;
        }
    }
}

// The window asks at start as station.conf's ask-at-start says, and without it only when no
// operator is named.
TEST(SharedStationOptions, TheWindowAsksAtStartWhenToldOrWhenNoOperatorIsNamed)
{
    const struct {
        std::string text;       // station.conf
        std::string operatorName;
        bool asks;
    } cases[] = {
        {"", "", true},
        {"", "Sato", false},
        {"ask-at-start = yes\n", "Sato", true},
        {"ask-at-start = no\n", "", false},
        {"ask-at-start = off\n", "", false},
        {"ask-at-start = on\n", "", true},
    };
    for (const auto& c : cases) {
        StationOptions opts;
        opts.operatorName = c.operatorName;
        EXPECT_EQ(asksLotAtStart(opts, configOf(c.text)), c.asks) << c.text << " operator " << c.operatorName;
    }
}

// The conflict check others call on options they hold gives the rules' words.
TEST(SharedStationOptions, ConflictOfHeldOptionsIsTheFirstRuleBroken)
{
    SharedStationOptions o;
    EXPECT_EQ(stationOptionConflict(o), "");
    o.noHistory = true;
    o.historyServer = "";
    EXPECT_EQ(stationOptionConflict(o), "");
    o.historyPath = "runs.db";
    o.historyServer = "postgresql://plant/h";
    EXPECT_EQ(stationOptionConflict(o), "--history-server needs the local history, which --no-history turns off");
}

} // namespace
