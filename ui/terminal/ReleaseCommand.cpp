/*
 * Runs the release command: it reads the arguments, checks a package to be published, and only
 * then talks to the plant's server to publish, list or change releases. Arguments are checked
 * twice, each value alone by the option table and then their combination by parse(). The files
 * that pass the signature check are the same object handed to the server, so the package folder is
 * not read again in between. The server calls report failure as an empty result with `error`
 * filled, which becomes a message on stderr and the refusal status.
 */
#include "ui/terminal/ReleaseCommand.h"

#include "cmdline/OptionTable.h"
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "trust/PackagePolicy.h"
#include "trust/TrustedKeys.h"
#include "ui/terminal/ServerChoice.h"

#include <picojson.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

constexpr int kDone = 0;
// The one status for failures here, from a bad argument to a server that cannot be reached.
constexpr int kRefused = 2;
// Someone at a desk waits for the plant's server this long at most; a publish sends the
// whole package, so it gets longer.
constexpr int kServerTimeoutMs = 10'000;
// Given to the publish call only; connecting beforehand still uses the shorter limit.
constexpr int kPublishTimeoutMs = 60'000;


const char kUsage[] =
    "Usage: vlx730-update release [--server URL] publish --package DIR --group G[,G...] [--percent P]\n"
    "                             [--pause-at X%/N] [--trusted-keys DIR] [--testing]\n"
    "       vlx730-update release [--server URL] list [--json]\n"
    "       vlx730-update release [--server URL] pause|resume|withdraw ID\n"
    "\n";

const char kIntro[] =
    "release: the firmware releases on the plant's PostgreSQL server, which stations that\n"
    "follow the server install.\n";

// A number with nothing after it, within [low, high].
std::optional<double> numberIn(const std::string& text, double low, double high)
{
    // An empty text has to be caught here: strtod would read nothing, leave `end` on the
    // terminator and pass it as 0.
    if (text.empty() || text.size() > 16) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // Anything left after the number refuses it, as in "5x"; infinity and NaN fail isfinite. Both
    // bounds are included. strtod also takes leading blanks and exponents, so a caller that wants
    // plain digits runs plainDecimal() first.
    if (*end != '\0' || !std::isfinite(v) || v < low || v > high) return std::nullopt;
    return v;
}

// Digits with at most `decimals` of them after one point: what the server stores as given
// (strtod alone would also take " 5", "1e2" or hex, and the server would round 0.001 to 0).
bool plainDecimal(const std::string& text, size_t decimals)
{
    // "12.5" splits into "12" and "5". Without a point, substr up to npos takes the whole text. A
    // second point ends up in the fraction and fails the digit test, as "2.3" does for "1.2.3".
    const size_t point = text.find('.');
    const std::string whole = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? "" : text.substr(point + 1);
    const auto digitsOnly = [](const std::string& t) { return t.find_first_not_of("0123456789") == std::string::npos; };
    if (whole.empty() || !digitsOnly(whole) || !digitsOnly(fraction)) return false;
    // A point needs digits after it, so "5." is refused. With `decimals` 0 no point can pass,
    // because the fraction is then either empty or too long.
    return point == std::string::npos || (!fraction.empty() && fraction.size() <= decimals);
}

std::optional<int64_t> releaseId(const std::string& text)
{
    // Eighteen digits reach at most 999,999,999,999,999,999, which fits in 64 bits, so strtoll
    // below cannot overflow. Signs and blanks are refused, leading zeros are not: "007" is 7.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string rateText(int64_t failed, int64_t runs)
{
    // No runs means no rate, which also avoids dividing by zero. Otherwise 1 failure in 8 runs
    // gives "12.5%".
    if (runs == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(failed) / static_cast<double>(runs));
    return text;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// What the command line asked for. The table's callbacks fill most of it; `command`, `id` and the
// groups inside `plan` are set by parse() once the words and options are known to fit together.
struct Options {
    std::string server;
    std::string command;
    std::string packageDir;
    std::vector<std::string> groups;
    ReleasePlan plan;
    std::string trustedKeysDir;
    // Set for pause, resume and withdraw only, and parse() does not succeed for those without it.
    std::optional<int64_t> id;
    std::vector<std::string> words;   // the command and its ID, as given
    // The value in `plan` cannot tell a default from the same number typed out, so this and
    // pauseGiven remember that the option was there. parse() needs that to refuse it outside
    // publish.
    bool percentGiven = false;
    bool pauseGiven = false;
    bool json = false;
    bool help = false;
};

using Option = vlxcli::Option<Options>;

// A command word as --help lists it; the table's `word` takes it.
Option command(const char* name, const char* value, const char* help)
{
    return {name, value, help};
}

const vlxcli::OptionTable<Options>& releaseOptionTable()
{
    // Built once, at first use. The parser and the help text read the same table, so an option
    // added here appears in both.
    static const vlxcli::OptionTable<Options> table = [] {
        vlxcli::OptionTable<Options> t;
        t.options = {
            vlxcli::text("--server", "URL", &Options::server,
                         "the plant's server (default: the history server of this machine:\n"
                         "$VLX730_HISTORY_SERVER, else history-server in station.conf)"),
            command("publish", nullptr,
                    "check the package's signature with the trusted keys, then store it as\n"
                    "a release (a package signed by no trusted key is refused)"),
            vlxcli::text("--package", "DIR", &Options::packageDir,
                         "the package folder (UpDateMng.txt, the image, SHA256SUMS, SHA256SUMS.minisig)"),
            vlxcli::valued<Options>("--group", "G[,G...]", "the station groups the release is for",
                                    [](Options& o, const std::string& v, const vlxcli::Wording&) {
                                        // The bound is <= so that an empty last part is still
                                        // looked at: "a,b" gives "a" at 0 and "b" at 2, then `at`
                                        // is 4 and the loop ends. For "a," a second turn at 2
                                        // finds an empty name, which is refused, as is an empty
                                        // value.
                                        for (size_t at = 0; at <= v.size();) {
                                            const size_t comma = std::min(v.find(',', at), v.size());
                                            const std::string group = v.substr(at, comma - at);
                                            if (!isGroupName(group))
                                                return "release: --group: \"" + group +
                                                       "\" is no group name (1 to 64 letters, digits, - _ .)";
                                            // Appended in the order given; a name that appears
                                            // twice is held twice.
                                            o.groups.push_back(group);
                                            at = comma + 1;
                                        }
                                        return std::string();
                                    }),
            vlxcli::valued<Options>("--percent", "P", "only P % of those stations take it (default 100)",
                                    [](Options& o, const std::string& v, const vlxcli::Wording&) {
                                        const auto p = numberIn(v, 0, 100);
                                        // The range check lets 12.5 through, so whole numbers are
                                        // tested separately; the cast below then loses nothing. 0
                                        // and 100 are both accepted.
                                        if (!p || *p != std::floor(*p))
                                            return "release: --percent wants a whole number from 0 to 100: " + v;
                                        o.plan.percent = static_cast<int>(*p);
                                        o.percentGiven = true;
                                        return std::string();
                                    }),
            vlxcli::valued<Options>("--pause-at", "X%/N",
                                    "the server pauses it once at least X % of at least N runs failed\n"
                                    "(both given: 5% alone is refused)",
                                    [](Options& o, const std::string& v, const vlxcli::Wording&) {
                                        const auto pause = parsePauseAt(v);
                                        if (!pause)
                                            return "release: --pause-at wants X%/N (above 0 up to 100 %, at most two "
                                                   "decimals; N a whole number from 1), as 5%/20: " + v;
                                        // Both halves of the rule are stored together, so a
                                        // percentage from the command line never comes without its
                                        // number of runs.
                                        o.plan.pausePercent = pause->first;
                                        o.plan.pauseMinRuns = pause->second;
                                        o.pauseGiven = true;
                                        return std::string();
                                    }),
            vlxcli::text("--trusted-keys", "DIR", &Options::trustedKeysDir,
                         "the only folder of trusted keys (default /etc/vlx730/trusted-keys and\n"
                         "/usr/share/vlx730/trusted-keys)"),
            {"--testing", nullptr, "store it as `testing`: no station takes it until `resume ID`",
             vlxcli::Takes::Nothing,
             [](Options& o, const std::string*, const vlxcli::Wording&) {
                 // Only marks the plan; the package is checked and sent as for any other publish.
                 o.plan.testing = true;
                 return std::string();
             }},
            command("list", nullptr, "every release: its state, the stations following it, its runs"),
            command("pause", "ID", "stations start no new unit with it"),
            command("resume", "ID", "a paused or testing release is released (again)"),
            command("withdraw", "ID", "for good: stations stop and delete their copy"),
            vlxcli::flag("--json", &Options::json, nullptr),
            vlxcli::helpOption<Options>(nullptr),
        };
        t.word = [](Options& o, const std::string& word) {
            // Accepts any word for now. How many words are allowed depends on the command, so
            // parse() judges them after all arguments are read.
            o.words.push_back(word);
            return std::string();
        };
        // The errors of this command are in English whatever the locale (no catalog holds them).
        t.unknownArgument = "release: unknown argument: %s";
        t.needsValue = "release: %s needs a value";
        return t;
    }();
    return table;
}

std::optional<Options> parse(const std::vector<std::string>& args, std::string& error)
{
    Options o;
    if (!vlxcli::parseOptions(releaseOptionTable(), args, 0, o, error)) return std::nullopt;
    // Returned before the command is looked at, so --help works on its own. `command` is still
    // empty then, and the caller has to test `help` before anything else.
    if (o.help) return o;
    const std::vector<std::string>& positional = o.words;
    if (positional.empty()) {
        error = "release needs publish, list, pause ID, resume ID or withdraw ID";
        return std::nullopt;
    }
    o.command = positional[0];
    const bool publish = o.command == "publish";
    // The three commands that act on an existing release and therefore take an ID.
    const bool change = o.command == "pause" || o.command == "resume" || o.command == "withdraw";
    if (!publish && !change && o.command != "list") {
        error = "release: unknown command: " + o.command;
        return std::nullopt;
    }
    // The command itself counts as a word: "pause 12" has two, "list" has one. For "list 5" the
    // message names the 5.
    if (positional.size() != (change ? 2u : 1u)) {
        error = change ? "release " + o.command + " needs one release ID" : "release: unexpected argument: " + positional.back();
        return std::nullopt;
    }
    if (change) {
        o.id = releaseId(positional[1]);
        if (!o.id) {
            error = "release " + o.command + ": \"" + positional[1] + "\" is no release ID";
            return std::nullopt;
        }
    }
    // An option that would have no effect is refused rather than ignored, so that "pause 12
    // --percent 10" does not look as if it had changed the share.
    if (!publish && (!o.packageDir.empty() || !o.groups.empty() || o.percentGiven || o.pauseGiven || o.plan.testing ||
                     !o.trustedKeysDir.empty())) {
        error = "release " + o.command + ": --package, --group, --percent, --pause-at, --trusted-keys and --testing "
                                         "belong to publish";
        return std::nullopt;
    }
    if (publish && (o.packageDir.empty() || o.groups.empty())) {
        error = "release publish needs --package DIR and --group G";
        return std::nullopt;
    }
    // The plan is what goes to the server with the files, so the collected groups have to be
    // copied into it before it is used.
    o.plan.groups = o.groups;
    return o;
}

// Why may carry the server's answer or a package's texts.
int refuse(const std::string& why)
{
    // Escaping is done here, so callers pass the text as they got it. The status is returned to
    // let a caller end with `return refuse(...)`; verifiedPackage() drops it and returns nothing
    // instead.
    std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(why).c_str());
    return kRefused;
}

// Checks the package with the publisher's keys; the files to store, or nothing after saying
// why not.
std::optional<ReleaseFiles> verifiedPackage(const Options& o)
{
    // Only keeps is_directory from throwing; a folder that cannot be examined is reported as no
    // folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(o.packageDir, ec)) {
        refuse("release publish: " + o.packageDir + " is not a folder");
        return std::nullopt;
    }
    // A key folder named on the command line that is not there would mean "no key".
    if (!o.trustedKeysDir.empty() && !std::filesystem::is_directory(o.trustedKeysDir, ec)) {
        refuse("release publish: " + o.trustedKeysDir + " is not a folder");
        return std::nullopt;
    }
    std::string error;
    auto files = readReleaseFolder(o.packageDir, error);
    if (!files) {
        refuse("release publish: refused: " + error);
        return std::nullopt;
    }
    // A folder given on the command line replaces the default ones and is not added to them.
    const auto folders = o.trustedKeysDir.empty() ? vlxtrust::defaultTrustedKeyFolders()
                                                  : std::vector<std::filesystem::path>{o.trustedKeysDir};
    // A key file that cannot be used is reported and skipped without ending the command; the
    // verdict then rests on the keys that did load.
    const auto keys = vlxtrust::loadTrustedKeys(folders);
    for (const auto& p : keys.problems)
        std::fprintf(stderr, "vlx730-update: key file %s skipped: %s\n", vlx::shownText(p.file.string()).c_str(),
                     vlx::shownText(p.reason).c_str());

    // The very bytes that will be stored.
    const auto verdict = verifyRelease(*files, keys);
    // Acceptance alone does not settle it: a package can be accepted without a checked signature
    // when no trusted key is installed, which is why signedPackage is tested separately below.
    if (!verdict.accepted) {
        refuse(std::string("release publish: refused (") + vlxtrust::refusalCode(verdict.refusal) + "): " + verdict.message);
        return std::nullopt;
    }
    // Every station checks the signature itself; a release nobody signed would be refused by
    // every station that trusts a key, and taken unchecked by one that trusts none.
    if (!verdict.signedPackage) {
        refuse("release publish: refused (signature-missing): no trusted key is installed here, so the package's "
               "signature cannot be checked (--trusted-keys DIR)");
        return std::nullopt;
    }
    std::printf("package %s %s, signed by trusted key %s (%s)\n", vlx::shownText(files->product).c_str(),
                vlx::shownText(files->version).c_str(), verdict.signerKeyId.c_str(),
                vlx::shownText(verdict.trustedComment).c_str());
    // Handed back so that publishing uses what was just verified and has no reason to open the
    // folder again.
    return files;
}

void printList(const std::vector<ReleaseSummary>& releases, bool json)
{
    // One JSON object to a line, with no enclosing array. An empty list prints nothing here, while
    // the table still prints its heading.
    if (json) {
        for (const auto& r : releases) std::printf("%s\n", releaseJson(r).c_str());
        return;
    }
    std::printf("%-6s %-10s %-16s %-10s %-16s %5s %8s %6s %9s %6s %7s\n", "ID", "STATE", "PRODUCT", "VERSION",
                "GROUPS", "SHARE", "STATIONS", "RUNS", "CONFIRMED", "FAILED", "RATE");
    // Every text of a release is the server's: shown with its control characters escaped.
    for (const auto& r : releases) {
        // The widths have to match the heading: SHARE is 5 wide, made of 4 digits and the percent
        // sign. They pad but do not cut, so a long text pushes its row to the right. The casts
        // make the 64-bit counts fit %lld on every platform.
        std::printf("%-6lld %-10s %-16s %-10s %-16s %4d%% %8lld %6lld %9lld %6lld %7s\n", static_cast<long long>(r.id),
                    vlx::shownText(r.state).c_str(), vlx::shownText(r.product).c_str(),
                    vlx::shownText(r.version).c_str(), vlx::shownText(joined(r.groups)).c_str(), r.percent,
                    static_cast<long long>(r.stations), static_cast<long long>(r.runs),
                    static_cast<long long>(r.confirmed), static_cast<long long>(r.failed),
                    rateText(r.failed, r.runs).c_str());
        // Indented by 7, the ID column and its space, so the reason starts under STATE.
        if (!r.stateReason.empty()) std::printf("       %s\n", vlx::shownText(r.stateReason).c_str());
    }
}

} // namespace

std::optional<std::pair<double, int>> parsePauseAt(const std::string& text)
{
    // "5%/20" splits at the percent sign into "5" and "/20" and gives 5.0 and 20. The digits are
    // checked as text before they are converted, so "2.25" passes and "2.255" is refused instead
    // of rounded.
    const size_t percentSign = text.find('%');
    if (percentSign == std::string::npos) return std::nullopt;
    if (!plainDecimal(text.substr(0, percentSign), 2)) return std::nullopt;
    const auto percent = numberIn(text.substr(0, percentSign), 0, 100);
    // numberIn() includes its lower bound, so 0 is refused here: a share of at least 0 % would be
    // reached even with no failure.
    if (!percent || *percent <= 0) return std::nullopt;
    // The number of runs is always written out: a bare "5%" would pause at the first
    // failure, which nobody means by it.
    const std::string rest = text.substr(percentSign + 1);
    // The empty test has to come before rest[0]. Zero decimals rule out any point, so "5%/20.5" is
    // refused.
    if (rest.empty() || rest[0] != '/' || !plainDecimal(rest.substr(1), 0)) return std::nullopt;
    // The upper bound lies below the largest 32-bit int, 2,147,483,647, so the cast at the end
    // cannot overflow.
    const auto runs = numberIn(rest.substr(1), 1, 1'000'000'000);
    if (!runs || *runs != std::floor(*runs)) return std::nullopt;
    return std::make_pair(*percent, static_cast<int>(*runs));
}

bool isGroupName(const std::string& name)
{
    // The limit is in bytes. Commas are not among the accepted characters, which is what lets
    // --group split its list at them.
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

std::string releaseJson(const ReleaseSummary& r)
{
    // For fields that can be unset, such as who last changed the release: an empty text is written
    // as null. The others stay strings even when empty.
    const auto textOrNull = [](const std::string& t) { return t.empty() ? picojson::value() : picojson::value(t); };
    picojson::object o;
    // Numbers are passed to picojson as double, which holds whole numbers exactly up to 2^53.
    o["id"] = picojson::value(static_cast<double>(r.id));
    o["product"] = picojson::value(r.product);
    o["version"] = picojson::value(r.version);
    o["state"] = picojson::value(r.state);
    picojson::array groups;
    for (const auto& g : r.groups) groups.emplace_back(g);
    o["groups"] = picojson::value(groups);
    o["percent"] = picojson::value(static_cast<double>(r.percent));
    // Null when the release has no pause percentage; pause_min_runs is written as a number either
    // way.
    o["pause_percent"] = r.pausePercent ? picojson::value(*r.pausePercent) : picojson::value();
    o["pause_min_runs"] = picojson::value(static_cast<double>(r.pauseMinRuns));
    o["image_sha256"] = picojson::value(r.imageSha256);
    o["created_by"] = picojson::value(r.createdBy);
    o["created"] = picojson::value(r.createdUtc);
    o["changed_by"] = textOrNull(r.changedBy);
    o["changed"] = textOrNull(r.changedUtc);
    o["state_reason"] = textOrNull(r.stateReason);
    o["stations"] = picojson::value(static_cast<double>(r.stations));
    o["runs"] = picojson::value(static_cast<double>(r.runs));
    o["confirmed"] = picojson::value(static_cast<double>(r.confirmed));
    o["failed"] = picojson::value(static_cast<double>(r.failed));
    // A fraction, not a percentage: 1 failure in 8 runs is 0.125 here and "12.5%" in the table.
    // Null when nothing has run yet.
    o["failure_rate"] = r.runs ? picojson::value(static_cast<double>(r.failed) / static_cast<double>(r.runs))
                               : picojson::value();
    return picojson::value(o).serialize();
}

std::string releaseUsage()
{
    // The usage lines name the command and its options, which stay as they are in every language.
    return kUsage + vlx::Translate(kIntro) + vlxcli::optionHelp(releaseOptionTable().options);
}

int runReleaseCommand(const std::vector<std::string>& args)
{
    std::string error;
    const auto o = parse(args, error);
    if (!o) {
        std::fprintf(stderr, "vlx730-update: %s (vlx730-update release --help)\n", error.c_str());
        return kRefused;
    }
    if (o->help) {
        std::fputs(releaseUsage().c_str(), stdout);
        return kDone;
    }
    // The package is checked before the server is asked anything.
    std::optional<ReleaseFiles> files;
    // The && leaves `files` empty for other commands. verifiedPackage() has already said why it
    // refused, so only the status is returned.
    if (o->command == "publish" && !(files = verifiedPackage(*o))) return kRefused;

    const auto connection = givenOrMachineServer(o->server, "release", error);
    if (!connection) return refuse(error);
    // An empty text means no problem was found. This comes before connecting, so a connection
    // string found wanting is never used.
    if (const std::string problem = connectionProblem(*connection); !problem.empty())
        return refuse("release: the server is " + problem);
    const auto server = ReleaseServer::connect(*connection, kServerTimeoutMs, error);
    if (!server) return refuse(error);

    // Filled only by a publish, so this stands for testing the command again.
    if (files) {
        const auto id = server->publish(*files, o->plan, kPublishTimeoutMs, error);
        if (!id) return refuse("release publish: " + error);
        std::printf("release %lld: %s %s for %s (%d%%), %s\n", static_cast<long long>(*id),
                    vlx::shownText(files->product).c_str(), vlx::shownText(files->version).c_str(),
                    joined(o->plan.groups).c_str(), o->plan.percent,
                    o->plan.testing ? "testing" : "released");
        return kDone;
    }
    if (o->command == "list") {
        const auto releases = server->list(kServerTimeoutMs, error);
        if (!releases) return refuse("release list: " + error);
        printList(*releases, o->json);
        return kDone;
    }
    // parse() lets no other command get this far, so the last branch means withdraw. A new command
    // word needs its own case here, or it would withdraw the release.
    const ReleaseAction action = o->command == "pause"    ? ReleaseAction::Pause
                                 : o->command == "resume" ? ReleaseAction::Resume
                                                          : ReleaseAction::Withdraw;
    // The ID can be read without a test because parse() refuses these commands without one. The
    // state printed below is the server's answer, not one worked out from the action.
    const auto state = server->change(*o->id, action, kServerTimeoutMs, error);
    if (!state) return refuse("release " + o->command + ": " + error);
    std::printf("release %lld: %s\n", static_cast<long long>(*o->id), vlx::shownText(*state).c_str());
    return kDone;
}
