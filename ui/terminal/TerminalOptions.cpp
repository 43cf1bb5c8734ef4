/*
 * Turns a command line into a TerminalOptions value and produces the help texts, both from the
 * same option tables. The first argument selects a table; the parser then runs the handlers of the
 * options it meets, which write into the TerminalOptions object and return an empty string on
 * success or an error text. Combinations of options are judged by the rules stored beside them.
 * Each table is built on its first use and kept for the rest of the process. An option whose help
 * is null is still parsed but stays out of the usage text.
 */
#include "ui/terminal/TerminalOptions.h"

#include "cmdline/OptionValues.h"
#include "platform/Language.h"
#include "platform/Text.h"
#include "platform/UtcTime.h"
#include "station/PortSlots.h"
#include "station/SharedStationOptions.h"
#include "ui/terminal/HistoryCommand.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <string_view>

namespace {

// The count "--gang" gets when no number follows. The help text in gangOption() spells out this
// number and the upper limit as plain text, so a change here has to be repeated there.
constexpr int kDefaultGang = 8;
// One limit for two options: the count of --gang and the slot number of --slot. Both handlers also
// print it in their error texts, so those follow a change by themselves.
constexpr int kMaxGang = kLargestGang;
// A shorter prefix of an image's SHA-256 would name several images of a plant too easily.
constexpr size_t kShortestDigestPrefix = 8;

// commandUsage() cuts a command's usage line out of this text by searching for its name, and takes
// that one line only. The verify, info and fleet entries must therefore each stay on a single line
// and keep the exact spelling their usage functions search for.
const char kUsage[] =
    "Usage: vlx730-update [OPTIONS]\n"
    "       vlx730-update history [--json] [--serial HEX] [--since DATE] [--host HOST] [--failed]\n"
    "                             [--server [URL] | --spool [--retry] | --flush] [--history PATH]\n"
    "                             [--release N] [--version VERSION] [--image-sha256 HEX] (with --server)\n"
    "       vlx730-update verify --package DIR [--trusted-keys DIR] [--json]\n"
    "       vlx730-update info [--serial HEX] [--json] [--record FILE]\n"
    "       vlx730-update release [--server URL] publish|list|pause|resume|withdraw ... (release --help)\n"
    "       vlx730-update plant setup|add-station|add-desk|add-reader|check ... (plant --help)\n"
    "       vlx730-update fleet [--server [URL]] [--not-on VERSION | --not-on-release N] [--json | --csv]\n"
    "       vlx730-update report [--server URL | --history PATH] --since DATE [--until DATE] --html FILE (report --help)\n"
    "\n";

const char kIntro[] =
    "Updates the firmware of the one connected VLX730 unit, as the window's update button does.\n";

const char kFiles[] =
    "Files: the history is $XDG_STATE_HOME/vlx730/history.db (~/.local/state when unset).\n"
    "station.conf (history-server = URL) is read from $XDG_CONFIG_HOME/vlx730/station.conf\n"
    "(~/.config when unset), else from /etc/vlx730/station.conf.\n";

const char kVerifyIntro[] =
    "verify: checks a package's SHA256SUMS, its minisign signature and the listed files, without\n"
    "a unit. Exit status 0 accepted (signed by a trusted key, or unsigned when no key is trusted),\n"
    "2 refused.\n";

const char kFleetIntro[] =
    "fleet: lists every unit the plant's server has records of, one line each, with the control\n"
    "file version of its last confirmed run, when it started, the station's host and role and its\n"
    "release; a unit without a confirmed run reads \"never confirmed\". The server is --server URL,\n"
    "else VLX730_HISTORY_SERVER, else history-server in station.conf.\n"
    "Exit status 0 listed, 2 bad option or no listing (no server set, the server failed).\n";

const char kInfoIntro[] =
    "info: shows every connected unit (its serial number, USB port, slot, product id, firmware\n"
    "version and settings) without changing it; a unit another run holds is reported as busy.\n"
    "Exit status 0 every unit read, 3 no unit, 4 a unit did not answer, 5 a unit busy.\n";

const char kOutro[] =
    "Exit status (a single run, --station and --gang alike): 0 every run confirmed, 1 a unit\n"
    "ran and was not confirmed, 2 no run could start (no unit, several units, no rights to open\n"
    "the unit, the unit busy with another run, its lock file unusable, unusable control file or\n"
    "image, bad option; at a station: only refusals), 130 a run was aborted.\n"
    "During the transfer, the restart and the read-back a first interrupt only warns; a second\n"
    "one within 5 s aborts; Ctrl-Z only warns. Hang-ups and a closed output never stop a run.\n";

// Used on digests that have already passed the hexadecimal check, so that "AB12" and "ab12" are
// stored alike. The cast to unsigned char is needed because tolower is undefined for negative
// values, which a plain char can hold.
std::string lowercase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the options reach the help; the rules of a table are not printed. A restriction a user
// should know beforehand has to be worded in the option's own help, as "with --station:" is in
// gangOption().
void appendTable(std::string& text, const vlxcli::OptionTable<TerminalOptions>& table)
{
    text += vlxcli::optionHelp(table.options);
}

using Option = vlxcli::Option<TerminalOptions>;
using vlxcli::Wording;

// A whole number within [low, high]; nothing for any other text.
template <typename Field> std::optional<Field> numberIn(const std::string& v, int64_t low, int64_t high)
{
    // The range is tested before the cast, so the result is never a wrapped number as long as the
    // caller's bounds fit into Field. With bounds 1 and 64, "64" gives 64, while "65", "0" and
    // "abc" all give nothing; the caller cannot tell these cases apart and words one error for all
    // of them.
    const auto n = vlxcli::wholeNumber(v);
    if (!n || *n < low || *n > high) return std::nullopt;
    return static_cast<Field>(*n);
}

// --gang [N]: the count is optional: "--gang" alone (or before another option) means 8. Any
// other word after it is taken as the count, so that "--gang abc" says what is wrong.
Option gangOption()
{
    Option gang{"--gang", "[N]",
                "with --station: update up to N units at once (1 to 64, default 8),\n"
                "each as soon as it is plugged in, each in a process of its own",
                vlxcli::Takes::MaybeValue,
                [](TerminalOptions& o, const std::string* v, const Wording& w) {
                    // The default goes in first and a valid count then replaces it: "--gang"
                    // leaves 8, "--gang 12" stores 8 and then 12. A non-empty gang field is thus
                    // the mark that the option was given at all.
                    o.gang = kDefaultGang;
                    if (!v) return std::string();
                    const auto n = numberIn<int>(*v, 1, kMaxGang);
                    if (!n) return w("--gang needs a number of units from 1 to %s, got \"%s\"", std::to_string(kMaxGang), *v);
                    o.gang = *n;
                    return std::string();
                }};
    gang.takesNext = [](const std::string& next) { return !vlxcli::looksLikeOption(next); };
    return gang;
}

// A whole number of 1 or more for a worker's own options.
template <typename Field> Option positiveOption(const char* name, Field TerminalOptions::*field)
{
    // The null help keeps these options out of the usage text. The upper bound is the largest
    // value of the field's own type, so a number too big for it is refused instead of being cut
    // down by the cast. The handler keeps the name as a bare pointer inside a table that lives as
    // long as the process, so pass a string literal.
    return vlxcli::valued<TerminalOptions>(name, "N", nullptr, [name, field](TerminalOptions& o, const std::string& v,
                                                                             const Wording& w) {
        const auto n = numberIn<Field>(v, 1, std::numeric_limits<Field>::max());
        if (!n) return w("%s needs a whole number of 1 or more", name);
        o.*field = *n;
        return std::string();
    });
}

// --serial HEX of a command that talks to one unit: its serial number as 8 hexadecimal digits.
Option unitSerialOption(const char* help)
{
    // Here the serial number must be complete, leading zeros included, because it has to name one
    // unit: "00012AB3" passes and "12ab3" is refused. The history command has its own --serial
    // with a looser check, since there it only filters records. The text is stored as typed,
    // without a change of case.
    return vlxcli::valued<TerminalOptions>("--serial", "HEX", help,
                                           [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                               if (!vlxcli::isHexText(v, 8))
                                                   return w("--serial needs the unit's serial number as 8 hexadecimal "
                                                            "digits (e.g. 00012AB3), got \"%s\"", v);
                                               o.serial = v;
                                               return std::string();
                                           });
}

// --record FILE: the session's recording (docs/recordings.md).
Option recordOption(const char* help)
{
    // Only the text is stored; nothing is opened or created while parsing, and whether it names a
    // file or a folder depends on --station. The empty value is refused because a shell passes one
    // for --record "$FILE" when the variable is not set.
    return vlxcli::valued<TerminalOptions>("--record", "FILE", help,
                                           [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                               if (v.empty()) return w("%s needs a value", "--record");
                                               o.recordPath = v;
                                               return std::string();
                                           });
}

const char kRecordImageHelp[] = "with --record: keep the image's bytes in the recording too";

// --server [URL]: the plant's server; alone, the station's setting.
Option serverOption(const char* help)
{
    Option server{"--server", "[URL]", help, vlxcli::Takes::MaybeValue,
                  [](TerminalOptions& o, const std::string* v, const Wording& w) {
                      // There are three outcomes. No value means the configured server is wanted
                      // and sets a flag; a value is stored as the connection; an empty value is an
                      // error rather than a silent fall back to the settings, so --server "$URL"
                      // with an unset variable is noticed.
                      if (!v) o.serverFromSettings = true;
                      else if (v->empty()) return w("--server needs the plant's server (a libpq connection string or URI)");
                      else o.server = *v;
                      return std::string();
                  }};
    // Only a word that begins with two dashes is left to be read as the next option. "--server
    // --json" therefore uses the settings, while every other word, even one with a single dash in
    // front, is taken as the connection.
    server.takesNext = [](const std::string& next) { return next.rfind("--", 0) != 0; };
    return server;
}

// A release of the plant's server, by its number (1 or more).
Option releaseNumberOption(const char* name, const char* help, std::optional<int64_t> TerminalOptions::*field)
{
    // The member pointer says where the number goes, which lets history's --release and fleet's
    // --not-on-release share one check and one error text. The field stays empty when the option
    // is not given, so no number has to be set aside to mean "no release".
    return vlxcli::valued<TerminalOptions>(name, "N", help, [name, field](TerminalOptions& o, const std::string& v,
                                                                          const Wording& w) {
        const auto n = numberIn<int64_t>(v, 1, std::numeric_limits<int64_t>::max());
        if (!n) return w("%s needs a release number (a whole number of 1 or more), got \"%s\"", name, v);
        o.*field = *n;
        return std::string();
    });
}

// A control file's version, as its #V# line gives it: any text but an empty one.
Option versionOption(const char* name, const char* help, std::string TerminalOptions::*field)
{
    // No format is checked and nothing is normalised: "1.0" and "1.00" are stored as two different
    // texts. Refusing the empty text matters because the field is a plain string, in which empty
    // is also the state of an option that was not given.
    return vlxcli::valued<TerminalOptions>(name, "VERSION", help, [name, field](TerminalOptions& o,
                                                                                const std::string& v, const Wording& w) {
        if (v.empty()) return w("%s needs a control file version (e.g. 1.00), got an empty one", name);
        o.*field = v;
        return std::string();
    });
}

// The recall filters of history --server: the runs that sent a release, a version or an image.
std::vector<Option> recallOptions()
{
    // Only historyOptionTable() adds these, together with a rule that ties all three to --server.
    // They are kept apart from historyListingOptions(), whose options the update run knows as
    // well.
    return {
        releaseNumberOption("--release", "with --server: only the runs that sent release N's image",
                            &TerminalOptions::recallRelease),
        versionOption("--version", "with --server: only the runs that sent this control file version",
                      &TerminalOptions::recallVersion),
        vlxcli::valued<TerminalOptions>(
            "--image-sha256", "HEX",
            "with --server: only the runs that sent this image (its SHA-256: the\n"
            "64 hexadecimal digits, or the first 8 or more of them)",
            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                // Passing the text's own size makes the hexadecimal check look at the digits
                // alone; the other two tests set the length. "ABCDEF12" has 8 digits and is stored
                // as "abcdef12", while 7 or 65 digits are refused. An odd number of digits is
                // fine, since the value is a prefix of the text form and not of the bytes.
                if (v.size() < kShortestDigestPrefix || !vlxcli::isHexText(v, v.size()) || v.size() > 64)
                    return w("--image-sha256 needs the image's SHA-256 as hexadecimal digits: all 64, or the "
                             "first 8 or more of them, got \"%s\"", v);
                o.recallImageSha256 = lowercase(v);
                return std::string();
            }),
    };
}

// The options of the history command that the update run refuses by name rather than as
// unknown (see the rules), in the order history --help lists them.
std::vector<Option> historyListingOptions()
{
    // Every call builds a fresh list, because the two tables that use it differ:
    // historyOptionTable() keeps the help texts, and terminalOptionTable() blanks them in its own
    // copies.
    const Option server = serverOption("list the plant's server instead of the local history");
    return {
        vlxcli::valued<TerminalOptions>(
            "--since", "DATE",
            "only records that started at or after DATE (ISO 8601 date or\n"
            "date-time, UTC)",
            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                // What is stored is the normalised time and not the text as typed, so later code
                // does not have to handle the several forms a user may write. Text that is no
                // valid time ends here with an error and leaves the field as it was.
                const auto since = vlx::normaliseUtcTime(v);
                if (!since)
                    return w("--since needs an ISO 8601 date or date-time in UTC (e.g. 2026-12-16 or "
                             "2026-12-16T06:30:00Z), got \"%s\"", v);
                o.since = *since;
                return std::string();
            }),
        vlxcli::text("--host", "HOST", &TerminalOptions::host, "only the records of this station host"),
        vlxcli::flag("--failed", &TerminalOptions::failedOnly, "only runs that ended without a confirmed update"),
        vlxcli::flag("--csv", &TerminalOptions::csv, "the records as CSV, the file the station window exports"),
        server,
        vlxcli::flag("--spool", &TerminalOptions::spool, "list the local records not yet forwarded to the plant's server"),
        vlxcli::flag("--retry", &TerminalOptions::retry,
                     "with --spool: send the records the plant's server rejected again\n"
                     "(--spool lists them with its reason)"),
        vlxcli::flag("--flush", &TerminalOptions::flush, "send the waiting records to the plant's server now"),
    };
}

// The rules of the history listing, which the update run keeps too.
const std::vector<vlxcli::OptionRule> kListingRules = {
    vlxcli::excludes({"--spool"}, {"--server"}, "--server and --spool exclude each other"),
    vlxcli::needs({"--retry"}, {"--spool"}, "--retry belongs to --spool"),
    vlxcli::excludes({"--flush"}, {"--spool", "--server"},
                     "--flush sends the waiting records; it lists nothing (without --server and --spool)"),
};

// Copies the lists one after another in the order of the arguments; the sources stay unchanged,
// which is what allows kListingRules to serve two tables.
template <typename... Lists> std::vector<vlxcli::OptionRule> joined(const Lists&... lists)
{
    std::vector<vlxcli::OptionRule> all;
    (all.insert(all.end(), lists.begin(), lists.end()), ...);
    return all;
}

} // namespace

// The table of the update run, also used when the first argument is no command word known here. It
// holds more than its help shows: the run's own options, those a gang station passes to its
// workers, and the listing options of history. The lambda runs once, on the first call, and the
// reference returned stays valid until the process ends.
const vlxcli::OptionTable<TerminalOptions>& terminalOptionTable()
{
    static const vlxcli::OptionTable<TerminalOptions> table = [] {
        // Source of the options taken over from the shared station set, so their names and checks
        // are not repeated here. The object goes away when the lambda ends; the table keeps copies
        // of the options.
        const SharedStationOptionSet<TerminalOptions> shared;
        vlxcli::OptionTable<TerminalOptions> t;
        t.options = {
            shared.package,
            vlxcli::flag("--json", &TerminalOptions::json,
                         "end the output with one JSON line: control, port, status, serial,\n"
                         "serial_hex, advisory, boxes, area, history, check, record, reason"),
            shared.verifyRetries,
            shared.checkRetries,
            unitSerialOption("update only the unit with this serial number (8 hexadecimal digits),\n"
                             "even when other units are attached"),
            vlxcli::flag("--station", &TerminalOptions::station,
                         "update unit after unit as they are plugged in, each plugging once,\n"
                         "until interrupted; then print a summary"),
            gangOption(),
            shared.history,
            shared.noHistory,
            shared.historyServer,
            shared.releaseFromServer,
            shared.group,
            vlxcli::valued<TerminalOptions>("--expect-sha256", "HEX", "refuse an image whose SHA-256 differs (nothing is sent)",
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // All 64 digits are required, unlike the prefix that
                                                // history's --image-sha256 accepts: this value
                                                // decides whether an image may be sent, and a prefix
                                                // would fit more than one image. It is lowercased so
                                                // that a digest copied in capitals is stored in the
                                                // same form.
                                                if (!vlxcli::isHexText(v, 64))
                                                    return w("--expect-sha256 needs 64 hexadecimal digits (as sha256sum "
                                                             "prints them)");
                                                o.expectSha256 = lowercase(v);
                                                return std::string();
                                            }),
            shared.trustedKeys,
            shared.allowDowngrade,
            shared.lot,
            shared.workOrder,
            shared.operatorName,
            vlxcli::valued<TerminalOptions>("--progress", "json", "write one JSON object per event of the run to stderr",
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // The format is named although there is just one,
                                                // and the stored result is a plain flag. A further
                                                // format would need a field of its own and a change
                                                // wherever progressJson is read.
                                                if (v != "json")
                                                    return w("--progress knows only the format json, got \"%s\"", v);
                                                o.progressJson = true;
                                                return std::string();
                                            }),
            recordOption("write every frame of the run on both links, with its time, to FILE\n"
                         "(secrets redacted); with --station FILE is a folder, one file per run"),
            vlxcli::flag("--record-image", &TerminalOptions::recordImage, kRecordImageHelp),
        };
        // These come after the visible options and so close the option list in the help. The
        // --version added here takes no value, whereas the one in recallOptions() does; the recall
        // options are not added to this table, so the two never meet in it.
        vlxcli::addHelpAndVersion(t.options);
        const std::vector<Option> workers = {
            // A gang station starts its workers with these; they stay out of the usage text.
            vlxcli::valued<TerminalOptions>("--slot", "K", nullptr,
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // Slots count from 1, so 0 is refused, and the
                                                // highest one equals the largest gang: with 64
                                                // workers the slots 1 to 64 are all accepted.
                                                const auto n = numberIn<int>(v, 1, kMaxGang);
                                                if (!n)
                                                    return w("--slot needs a slot number from 1 to %s, got \"%s\"",
                                                             std::to_string(kMaxGang), v);
                                                o.slot = *n;
                                                return std::string();
                                            }),
            positiveOption("--attempt", &TerminalOptions::attempt),
            // A following gang station tells each worker the release whose image it hands it,
            // for the run's record.
            positiveOption("--release-id", &TerminalOptions::releaseId),
            vlxcli::valued<TerminalOptions>("--image-fd", "FD", nullptr,
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // Descriptors 0, 1 and 2 are standard input, output
                                                // and error, so an image can only be handed over
                                                // from 3 upwards. Just the number is checked here,
                                                // not whether the descriptor is open.
                                                const auto n = numberIn<int>(v, 3, std::numeric_limits<int>::max());
                                                if (!n) return w("%s needs a descriptor number above 2", "--image-fd");
                                                o.imageFd = *n;
                                                return std::string();
                                            }),
        };
        t.options.insert(t.options.end(), workers.begin(), workers.end());
        // The loop variable is a copy on purpose, since its help is cleared before it goes into
        // the table. The update run has to know these options so that its rules can answer with
        // "belongs to the history command"; without them the user would be told that the argument
        // is unknown.
        for (Option listing : historyListingOptions()) {
            listing.help = nullptr;
            t.options.push_back(listing);
        }
        // Rules that hold for the update run alone. "--gang 4" without --station is refused, and
        // so is --serial together with --gang, but --serial with --station passes the rules of
        // this list. The worker options --image-fd, --release-id and --slot describe a single run,
        // which is why they exclude --station.
        const std::vector<vlxcli::OptionRule> own = {
            vlxcli::elsewhere({"--since"}, "--since belongs to the history command"),
            vlxcli::needs({"--release-from-server"}, {"--station"}, "--release-from-server belongs to --station"),
            vlxcli::needs({"--gang"}, {"--station"}, "--gang belongs to --station"),
            vlxcli::excludes({"--serial"}, {"--gang"},
                             "--serial and --gang exclude each other: a gang station takes every unit plugged in"),
            vlxcli::excludes({"--image-fd"}, {"--station"},
                             "--image-fd belongs to a gang station's workers; a station reads its image itself"),
            vlxcli::excludes({"--release-id"}, {"--station"},
                             "--release-id names the release of one run; a station follows the server itself"),
            vlxcli::excludes({"--slot"}, {"--station"},
                             "--slot names the slot of one run; a station gives its workers their slots"),
            vlxcli::elsewhere({"--server", "--spool", "--host", "--failed"},
                              "--server, --spool, --host and --failed belong to the history command"),
            vlxcli::needs({"--record-image"}, {"--record"}, "--record-image belongs to --record"),
        };
        // The run's own rules stand first, then the listing rules, then the shared station rules.
        // kListingRules is built during static initialisation, so do not ask for this table from a
        // static initialiser in another file: the vector might not exist yet, and the table is
        // never built a second time.
        t.rules = joined(own, kListingRules, sharedStationRules());
        return t;
    }();
    return table;
}

// The listing options appear here with their help, followed by the recall filters that no other
// table has. The same fields of TerminalOptions are filled as for the update run, so
// historyCommand has to be looked at to know what a filled field means.
const vlxcli::OptionTable<TerminalOptions>& historyOptionTable()
{
    static const vlxcli::OptionTable<TerminalOptions> table = [] {
        vlxcli::OptionTable<TerminalOptions> t;
        t.options = {
            vlxcli::flag("--json", &TerminalOptions::json, "one JSON object per record"),
            vlxcli::valued<TerminalOptions>("--serial", "HEX", "only the records of this unit",
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // A filter may leave out leading zeros, so 1 to 8
                                                // digits are accepted: "12ab3" is fine here and
                                                // refused by the --serial of the update run and of
                                                // info. The text is kept as typed, so whoever uses
                                                // it has to cope with both the short and the full
                                                // form.
                                                if (!isSerialFilter(v))
                                                    return w("history: --serial needs a serial number of 1 to 8 "
                                                             "hexadecimal digits (e.g. 00012AB3 or 12ab3), got \"%s\"", v);
                                                o.serial = v;
                                                return std::string();
                                            }),
        };
        for (const Option& listing : historyListingOptions()) t.options.push_back(listing);
        for (const Option& recall : recallOptions()) t.options.push_back(recall);
        t.options.push_back(vlxcli::text("--history", "PATH", &TerminalOptions::historyPath, "the history database to read"));
        t.options.push_back(vlxcli::helpOption<TerminalOptions>(nullptr));
        // This is a copy, so the recall rule added next applies to history only and does not reach
        // the update run's table.
        t.rules = kListingRules;
        // The local history holds one station's runs: a recall asks the plant.
        t.rules.push_back(vlxcli::needs({"--release", "--version", "--image-sha256"}, {"--server"},
                                        "--release, --version and --image-sha256 belong to history --server"));
        // The offending argument takes the place of %s. The other command tables set their own
        // text in the same way, so that the message begins with the command the user typed.
        t.unknownArgument = "history: unknown argument: %s";
        return t;
    }();
    return table;
}

// The server may come from three situations: --server with a URL fills the server field, --server
// alone sets the flag for the settings, and without the option both stay unset. The last two mean
// the same to the user, as the help text says.
const vlxcli::OptionTable<TerminalOptions>& fleetOptionTable()
{
    static const vlxcli::OptionTable<TerminalOptions> table = [] {
        vlxcli::OptionTable<TerminalOptions> t;
        t.options = {
            serverOption("the plant's server (without URL, or without the option: the\n"
                         "station's setting)"),
            versionOption("--not-on", "only the units whose last confirmed run did not send this\n"
                                      "control file version, and the units never confirmed",
                          &TerminalOptions::notOnVersion),
            releaseNumberOption("--not-on-release", "only the units whose last confirmed run did not send release\n"
                                                    "N's image, and the units never confirmed",
                                &TerminalOptions::notOnRelease),
            vlxcli::flag("--json", &TerminalOptions::json, "one JSON object per unit"),
            vlxcli::flag("--csv", &TerminalOptions::csv, "the units as CSV"),
            vlxcli::helpOption<TerminalOptions>(nullptr),
        };
        // The two filters ask the same question by different keys, a version or a release, and
        // only one can be answered at a time. The output is likewise either JSON or CSV; with
        // neither option both flags stay false.
        t.rules = {
            vlxcli::excludes({"--not-on"}, {"--not-on-release"}, "--not-on and --not-on-release exclude each other"),
            vlxcli::excludes({"--json"}, {"--csv"}, "--json and --csv exclude each other"),
        };
        t.unknownArgument = "fleet: unknown argument: %s";
        return t;
    }();
    return table;
}

// That --package is required is not expressed in this table: ParseTerminalOptions() checks it
// after parsing, because "verify --help" must work without it.
const vlxcli::OptionTable<TerminalOptions>& verifyOptionTable()
{
    static const vlxcli::OptionTable<TerminalOptions> table = [] {
        vlxcli::OptionTable<TerminalOptions> t;
        t.options = {
            vlxcli::valued<TerminalOptions>("--package", "DIR", "the package folder to check",
                                            [](TerminalOptions& o, const std::string& v, const Wording& w) {
                                                // Since an empty value is refused here, an empty
                                                // packageDir after parsing can only mean that the
                                                // option was not given. The check in
                                                // ParseTerminalOptions() relies on this.
                                                if (v.empty()) return w("%s needs a value", "--package");
                                                o.packageDir = v;
                                                return std::string();
                                            }),
            SharedStationOptionSet<TerminalOptions>().trustedKeys,
            vlxcli::flag("--json", &TerminalOptions::json, "the result as one JSON object"),
            vlxcli::helpOption<TerminalOptions>(nullptr),
        };
        t.unknownArgument = "verify: unknown argument: %s";
        return t;
    }();
    return table;
}

// This --serial needs all 8 digits, as for an update, because it names one attached unit. The rule
// for --record-image is written out again here, since the update run's rules are not shared with
// this table.
const vlxcli::OptionTable<TerminalOptions>& infoOptionTable()
{
    static const vlxcli::OptionTable<TerminalOptions> table = [] {
        vlxcli::OptionTable<TerminalOptions> t;
        t.options = {
            unitSerialOption("only the unit with this serial number (8 hexadecimal digits)"),
            vlxcli::flag("--json", &TerminalOptions::json, "one JSON object per unit"),
            recordOption("write every frame on both links, with its time, to FILE (secrets redacted)"),
            vlxcli::flag("--record-image", &TerminalOptions::recordImage, kRecordImageHelp),
            vlxcli::helpOption<TerminalOptions>(nullptr),
        };
        t.rules = {vlxcli::needs({"--record-image"}, {"--record"}, "--record-image belongs to --record")};
        t.unknownArgument = "info: unknown argument: %s";
        return t;
    }();
    return table;
}

// Every section is made from the table its parser uses, so a new option shows up without a change
// here. A new command needs a line in kUsage as well as a section of its own. The text is built
// anew on each call, and the introductions are translated at that moment.
std::string terminalUsage()
{
    // The usage lines name the command and its options, which stay as they are in every language.
    std::string text = kUsage;
    text += vlx::Translate(kIntro);
    appendTable(text, terminalOptionTable());
    text += "\n" + vlx::Translate("history: lists the recorded update runs, oldest first.\n");
    appendTable(text, historyOptionTable());
    text += "\n" + vlx::Translate(kVerifyIntro);
    appendTable(text, verifyOptionTable());
    text += "\n" + vlx::Translate(kInfoIntro);
    appendTable(text, infoOptionTable());
    text += "\n" + vlx::Translate(kFleetIntro);
    appendTable(text, fleetOptionTable());
    text += "\n";
    text += vlx::Translate(kFiles);
    text += "\n";
    text += vlx::Translate(kOutro);
    return text;
}

std::string historyUsage()
{
    // The history command's lines of the usage text, which line up under "Usage: " as well.
    const std::string_view usage = kUsage;
    std::string text = "Usage: " + std::string(usage.substr(usage.find("vlx730-update history")));
    text += vlx::Translate("history: lists the recorded update runs, oldest first.\n");
    appendTable(text, historyOptionTable());
    text += "\n";
    text += vlx::Translate(kFiles);
    return text;
}

namespace {

// The usage text of one command: its own line of the usage, its intro and its options.
std::string commandUsage(const char* command, const char* intro, const vlxcli::OptionTable<TerminalOptions>& table)
{
    const std::string_view usage = kUsage;
    // The name passed in must occur in kUsage. If it does not, find() returns npos and the
    // substr() below throws std::out_of_range, so renaming a command means changing both places.
    const size_t from = usage.find(command);
    // The 1 added to the position of the line break keeps that break in the piece: a line starting
    // at 100 with its break at 180 gives 180 + 1 - 100 = 81 characters. The spaces that indent the
    // line in kUsage lie before the name and are dropped; "Usage: " takes their place.
    std::string text = "Usage: " + std::string(usage.substr(from, usage.find('\n', from) + 1 - from));
    text += "\n" + vlx::Translate(intro);
    appendTable(text, table);
    return text;
}

} // namespace

std::string verifyUsage()
{
    return commandUsage("vlx730-update verify", kVerifyIntro, verifyOptionTable());
}

std::string fleetUsage()
{
    // station.conf may name the server.
    return commandUsage("vlx730-update fleet", kFleetIntro, fleetOptionTable()) + "\n" + vlx::Translate(kFiles);
}

std::string infoUsage()
{
    // station.conf names the slots info shows.
    return commandUsage("vlx730-update info", kInfoIntro, infoOptionTable()) + "\n" + vlx::Translate(kFiles);
}

// Returns the filled options, or nothing with the reason in the error text. A command word counts
// only as the first argument: "--json history" is read against the update run's table. The same
// goes for release, plant and report, which are in the usage text but are not recognised here.
std::optional<TerminalOptions> ParseTerminalOptions(const std::vector<std::string>& args, std::string& error)
{
    TerminalOptions opts;
    // Without arguments the command is an empty word that matches none of the four, so the result
    // is an update run with default options.
    const std::string command = args.empty() ? "" : args[0];
    opts.historyCommand = command == "history";
    opts.verifyCommand = command == "verify";
    opts.infoCommand = command == "info";
    opts.fleetCommand = command == "fleet";
    // At most one of the four flags is true, because all compare the same word, so the order of
    // this chain does not matter. A new command needs its flag here and also in commandWord below.
    const auto& table = opts.historyCommand  ? historyOptionTable()
                        : opts.verifyCommand ? verifyOptionTable()
                        : opts.infoCommand   ? infoOptionTable()
                        : opts.fleetCommand  ? fleetOptionTable()
                                             : terminalOptionTable();
    const bool commandWord = opts.historyCommand || opts.verifyCommand || opts.infoCommand || opts.fleetCommand;
    // Parsing starts at index 1 after a command word, which would otherwise be reported as an
    // unknown argument, and at 0 for an update run. On failure the options filled so far are
    // dropped with the local object.
    if (!vlxcli::parseOptions(table, args, commandWord ? 1 : 0, opts, error))
        return std::nullopt;
    // The help flag is tested first so that a request for help is not answered with an error about
    // a missing folder. This check has to come after parsing, when both fields have their final
    // values.
    if (opts.verifyCommand && !opts.help && opts.packageDir.empty()) {
        error = vlx::Translate("verify needs --package DIR");
        return std::nullopt;
    }
    return opts;
}
