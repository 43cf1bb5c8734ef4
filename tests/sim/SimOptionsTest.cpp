// vlx730-sim's command line: values reach the units and knobs, and every mistake is named.
#include "sim/SimOptions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

namespace {

// Runs vlxsim::parseSimOptions on made-up command lines and checks the options it fills in or the
// exact error text it gives. parse builds an argument vector as main would receive it and returns
// result, options and error together in a Parsed. One test follows good values into units, knobs
// and command, another goes through mistakes, and the rest cover the two meanings of --version and
// the default quiet time of a turn. That default also depends on an environment variable, which
// its test clears before parsing.
struct Parsed {
    bool ok;
    vlxsim::SimOptions options;
    std::string error;
};

Parsed parse(std::vector<std::string> words)
{
    // The program name has to go in before any pointer is taken, since inserting may move the
    // strings that argv points to.
    words.insert(words.begin(), "vlx730-sim");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // The closing null pointer follows the convention for main and is not included in the count,
    // which is taken from words.
    argv.push_back(nullptr);
    Parsed p;
    p.ok = vlxsim::parseSimOptions(static_cast<int>(words.size()), argv.data(), p.options, p.error);
    return p;
}

TEST(SimOptions, ValuesReachUnitsKnobsAndCommand)
{
    // Mixes both ways of giving a value, as a separate word and after an equals sign, with options
    // that take none.
    auto p = parse({"--version", "0.90", "--version-after=1.00", "--serial", "22", "--add-unit", "33", "--reject-block",
                    "2:1", "--reject-block", "3:2=0001-0005", "--silent-block", "0:1", "--setting", "RNSRV.HTTPINT=60",
                    "--status", "EINIT:WARNING=0001-0001", "--restart-down", "200", "--garbage", "xy", "--gadget",
                    "--foreign-on-restart", "--foreign-log", "/tmp/f", "--", "prog", "--json", "-x"});
    ASSERT_TRUE(p.ok) << p.error;
    const auto& o = p.options;
    ASSERT_EQ(o.units.size(), 2u);
    // Serials are read as hexadecimal even without a prefix, so "22" becomes 0x22, which is 34.
    EXPECT_EQ(o.units[0].serial, 0x22u);
    EXPECT_EQ(o.units[1].serial, 0x33u);
    EXPECT_EQ(o.units[1].version, "0.90");   // --add-unit copies the first unit as it is
    EXPECT_EQ(o.units[1].versionAfterRestart, "1.00");
    // A rejection given without a status falls back to 0001-0002, while the one with "=0001-0005"
    // keeps its own.
    EXPECT_EQ(o.knobs.rejectedBlocks.at({2, 1}), "0001-0002");
    EXPECT_EQ(o.knobs.rejectedBlocks.at({3, 2}), "0001-0005");
    EXPECT_TRUE(o.knobs.silentBlocks.count({0, 1}));
    EXPECT_EQ(o.knobs.settings.at("RNSRV").at("HTTPINT"), "60");
    EXPECT_EQ(o.knobs.status.at("EINIT:WARNING"), "0001-0001");
    EXPECT_EQ(o.knobs.restartDownMs, 200);
    EXPECT_EQ(o.knobs.garbage, "xy");
    EXPECT_TRUE(o.gadget);
    // Given without a number, the option counts as 1.
    EXPECT_EQ(o.foreignOnRestart, 1);
    EXPECT_EQ(o.foreignLog, "/tmp/f");
    // Everything after "--" is passed on untouched, including words that look like options.
    EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--json", "-x"}));
}

TEST(SimOptions, MistakesAreNamed)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--latency", "ten", "--", "p"}, "--latency: not a number: ten"},
        {{"--serial", "xyz", "--", "p"}, "--serial: not hexadecimal: xyz"},
        {{"--silent-block", "3", "--", "p"}, "--silent-block: expected BLOCK:TRY, got 3"},
        {{"--status", "=1", "--", "p"}, "--status: expected KEY=VALUE, got =1"},
        {{"--setting", "HTTPINT=1", "--", "p"}, "--setting: expected CMD.PARAM=VALUE"},
        {{"--no-unit", "--serial", "1", "--", "p"}, "--serial after --no-unit"},
        {{"--bogus", "--", "p"}, "unknown option --bogus"},
        {{"--latency", "5", "stray", "--", "p"}, "unknown option stray"},
        {{"--", "p", "--latency"}, nullptr},
        {{"--latency"}, "--latency needs a value"},
        {{"--latency", "5"}, "no command (put it after --)"},
        {{"--gadget", "--serial-tty", "3", "--", "p"}, "--serial-tty cannot be used with --gadget (the host numbers the ttys)"},
        {{"--gadget", "--usb-serial", "x", "--", "p"}, "--usb-serial cannot be used with --gadget"},
        {{"--no-unit", "--usb-serial", "x", "--", "p"}, "--usb-serial after --no-unit"},
        {{"--foreign-on-restart", "--", "p"}, "--foreign-on-restart needs --gadget"},
        {{"--foreign-log", "f", "--", "p"}, "--foreign-log needs --gadget"},
        {{"--in-turn-quiet", "-5", "--", "p"}, "--in-turn-quiet: not a time: -5"},
    };
    for (const auto& [words, error] : cases) {
        auto p = parse(words);
        SCOPED_TRACE(words.front());
        if (!error) {
            EXPECT_TRUE(p.ok) << p.error;
            continue;
        }
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error, error);
    }
    // Parsing twice in one process starts afresh.
    EXPECT_TRUE(parse({"-h"}).options.help);
    EXPECT_TRUE(parse({"--help"}).options.help);
}

// --version names the unit's firmware version; only alone does it ask for the program's.
TEST(SimOptions, VersionAloneAsksForTheProgramsVersion)
{
    const auto alone = parse({"--version"});
    EXPECT_TRUE(alone.ok);
    EXPECT_TRUE(alone.options.version);
    const auto withValue = parse({"--version", "1.01", "--", "p"});
    EXPECT_TRUE(withValue.ok);
    EXPECT_FALSE(withValue.options.version);
    EXPECT_EQ(withValue.options.units[0].version, "1.01");
    // With another option before it, a trailing --version is no longer alone and the line is
    // refused.
    EXPECT_FALSE(parse({"--latency", "5", "--version"}).ok);
}

// A unit's turn must outlast the run's pauses (5 s before the restart, 10 s after it), at the
// time scale the run's waits are shortened by, and the unit's own restart, which is not
// shortened; a 1 s default cut every real-time run short.
TEST(SimOptions, InTurnQuietDefaultOutlastsTheRunsPauses)
{
    // The default is 15000 ms divided by the scale, but at least 1000, plus the restart time.
    // Scale 5 gives 3000 + 1000 = 4000. Scale 20 would give 750, which is raised to 1000, so the
    // result is 2000. An unset, empty, zero, non-numeric or far too large scale counts as 1.
    const std::tuple<const char*, int, int> cases[] = {
        {nullptr, 1000, 16000}, {"", 1000, 16000}, {"1", 0, 15000}, {"5", 1000, 4000}, {"20", 1000, 2000},
        {"100", 100, 1100},     {"0", 0, 15000},   {"fast", 0, 15000}, {"20000", 0, 15000},
    };
    for (const auto& [scale, restartDown, ms] : cases) {
        // A null scale stands for an unset variable and needs a printable name for the trace.
        SCOPED_TRACE(scale ? scale : "unset");
        EXPECT_EQ(vlxsim::defaultInTurnQuietMs(scale, restartDown), ms);
    }
    ::unsetenv("VLX730_TIME_SCALE");
    // With the variable cleared the scale is 1, so the restart time given on the command line
    // makes it 15000 + 3000.
    EXPECT_EQ(parse({"--in-turn", "--restart-down", "3000", "--", "p"}).options.inTurnQuietMs, 18000);
    // An explicit 0 is a real setting and must not be replaced by the default.
    EXPECT_EQ(parse({"--in-turn", "--in-turn-quiet", "0", "--", "p"}).options.inTurnQuietMs, 0);
}

} // namespace
