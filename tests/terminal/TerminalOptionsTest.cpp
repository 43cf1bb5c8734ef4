// vlx730-update's command lines, the update run's and its history and verify commands': what
// each line gives, or the one error it is refused with (the rules between the options first
// of all). The options a station shares with vlx730-station are SharedStationOptionsTest's.
#include "ui/terminal/TerminalOptions.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// The options a case can change beside the shared ones, as one line.
std::string described(const TerminalOptions& o)
{
    // with() finds fields by the single space between them, so no value printed here may contain
    // one. An option missing here is invisible to the table: --json is not printed, so its cases
    // show just that it is accepted.
    std::ostringstream out;
    out << "station=" << o.station << " gang=" << o.gang << " serial=" << o.serial << " slot=" << o.slot
        << " attempt=" << o.attempt << " release=" << o.releaseId << " fd=" << o.imageFd << " sha=" << o.expectSha256
        << " progress=" << o.progressJson << " help=" << o.help << " history-command=" << o.historyCommand
        << " since=" << o.since << " server=" << o.server << " from-settings=" << o.serverFromSettings
        << " host=" << o.host << " spool=" << o.spool << " retry=" << o.retry << " flush=" << o.flush
        << " verify=" << o.verifyCommand << " package=" << o.packageDir;
    return out.str();
}

// Folds both outcomes into one string, so the table compares them alike: the described options, or
// the error text behind "error: " when no options come back.
std::string parsed(const std::vector<std::string>& args)
{
    std::string error;
    const auto opts = ParseTerminalOptions(args, error);
    return opts ? described(*opts) : "error: " + error;
}

// described() of the defaults with `changes` ("key=value" words) put in.
std::string with(const std::string& changes)
{
    // Starting from default-constructed options means a case names just what its command line
    // changes.
    std::string text = described(TerminalOptions{});
    std::istringstream words(changes);
    for (std::string word; words >> word;) {
        // The key keeps its '=', so "gang=64" gives "gang=". With the leading space searched for
        // below, it cannot match the tail of a longer key, as "settings=" would in
        // "from-settings=".
        const std::string key = word.substr(0, word.find('=') + 1);
        // The first field has no space before it, so "station=" is not found and falls to position
        // 0. Any key that is not found lands there too, so keys must be spelled as described()
        // prints them.
        const size_t at = text.find(" " + key) == std::string::npos ? 0 : text.find(" " + key) + 1;
        // A field ends at the next space, or at the end of the text for the last one, "package=".
        // An empty value ends right after its '=', so it is replaced in the same way.
        const size_t end = text.find(' ', at);
        text.replace(at, (end == std::string::npos ? text.size() : end) - at, word);
    }
    return text;
}

TEST(TerminalOptions, CommandLinesGiveTheirOptionsOrOneError)
{
    // Upper case goes in and lower case is expected back, so the hash is normalised while parsing.
    const std::string sha(64, 'A');
    // Left are the arguments without the program name, right what parsed() must return. --gang
    // without a number gives 8; a following --json is not taken as its number, but -3 is, and is
    // refused. An empty --host counts as not given, so the history rule stays quiet. In history,
    // --server without a value sets from-settings, and 06:30Z is filled up to 06:30:00.000Z.
    // --help lets verify pass without its package.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, with("")},
        {{"--station", "--gang"}, with("station=1 gang=8")},
        {{"--station", "--gang", "--json"}, with("station=1 gang=8")},
        {{"--station", "--gang", "64"}, with("station=1 gang=64")},
        {{"--station", "--gang", "65"}, "error: --gang needs a number of units from 1 to 64, got \"65\""},
        {{"--station", "--gang", "-3"}, "error: --gang needs a number of units from 1 to 64, got \"-3\""},
        {{"--serial", "00012ab3", "--expect-sha256", sha, "--progress", "json"},
         with("serial=00012ab3 sha=" + std::string(64, 'a') + " progress=1")},
        {{"--serial", "12ab3"},
         "error: --serial needs the unit's serial number as 8 hexadecimal digits (e.g. 00012AB3), got \"12ab3\""},
        {{"--progress", "text"}, "error: --progress knows only the format json, got \"text\""},
        {{"--slot", "3", "--attempt", "2", "--release-id", "5", "--image-fd", "7"},
         with("slot=3 attempt=2 release=5 fd=7")},
        {{"--image-fd", "2"}, "error: --image-fd needs a descriptor number above 2"},
        {{"--attempt", "0"}, "error: --attempt needs a whole number of 1 or more"},
        {{"-h"}, with("help=1")},
        // The rules, in the order they are told.
        {{"--gang", "2"}, "error: --gang belongs to --station"},
        {{"--release-from-server"}, "error: --release-from-server belongs to --station"},
        {{"--station", "--gang", "--serial", "00012AB3"},
         "error: --serial and --gang exclude each other: a gang station takes every unit plugged in"},
        {{"--station", "--image-fd", "5"},
         "error: --image-fd belongs to a gang station's workers; a station reads its image itself"},
        {{"--station", "--slot", "1"}, "error: --slot names the slot of one run; a station gives its workers their slots"},
        {{"--since", "2026-12-16", "--gang"}, "error: --since belongs to the history command"},
        {{"--host", "line3"}, "error: --server, --spool, --host and --failed belong to the history command"},
        {{"--host", ""}, with("")},
        {{"--retry"}, "error: --retry belongs to --spool"},
        {{"--no-history", "--history", "h.db"}, "error: --history and --no-history exclude each other"},
        {{"--bogus"}, "error: unknown argument: --bogus"},
        {{"--package"}, "error: --package needs a value"},
        // history
        {{"history", "--since", "2026-12-16T06:30Z", "--server", "--host", "h"},
         with("history-command=1 since=2026-12-16T06:30:00.000Z from-settings=1 host=h")},
        {{"history", "--server", "postgresql://plant/h", "--serial", "12ab3"},
         with("history-command=1 server=postgresql://plant/h serial=12ab3")},
        {{"history", "--spool", "--retry", "-h"}, with("history-command=1 spool=1 retry=1 help=1")},
        {{"history", "--server", ""}, "error: --server needs the plant's server (a libpq connection string or URI)"},
        {{"history", "--server", "--spool"}, "error: --server and --spool exclude each other"},
        {{"history", "--flush", "--spool"},
         "error: --flush sends the waiting records; it lists nothing (without --server and --spool)"},
        {{"history", "--since", "yesterday"},
         "error: --since needs an ISO 8601 date or date-time in UTC (e.g. 2026-12-16 or 2026-12-16T06:30:00Z), got "
         "\"yesterday\""},
        {{"history", "--serial", "123456789"},
         "error: history: --serial needs a serial number of 1 to 8 hexadecimal digits (e.g. 00012AB3 or 12ab3), got "
         "\"123456789\""},
        {{"history", "--station"}, "error: history: unknown argument: --station"},
        // history's --version is a recall filter, never the program's version.
        {{"history", "--version"}, "error: --version needs a value"},
        // verify
        {{"verify", "--package", "pkg", "--json"}, with("verify=1 package=pkg")},
        {{"verify", "--help"}, with("verify=1 help=1")},
        {{"verify"}, "error: verify needs --package DIR"},
        {{"verify", "--package", ""}, "error: --package needs a value"},
        {{"verify", "--package", "pkg", "--station"}, "error: verify: unknown argument: --station"},
    };
    for (const auto& [args, expected] : cases) {
        std::string line;
        // The quotes keep an empty argument visible in the failure message.
        for (const auto& a : args) line += "'" + a + "' ";
        // EXPECT lets the remaining cases run after one fails.
        EXPECT_EQ(parsed(args), expected) << "vlx730-update " << line;
    }
}

} // namespace
