#include "ui/terminal/TerminalOptions.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "station/SharedStationOptions.h"
#include "ui/terminal/HistoryCommand.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

constexpr int kDefaultGang = 8;
constexpr int kMaxGang = 32;

const char kUsage[] =
    "Usage: vlx730-update [OPTIONS]\n"
    "       vlx730-update history [--json] [--serial HEX] [--since DATE] [--host HOST] [--failed]\n"
    "                             [--server [URL] | --spool [--retry] | --flush] [--history PATH]\n"
    "       vlx730-update verify --package DIR [--trusted-keys DIR] [--json]\n"
    "       vlx730-update release [--server URL] publish|list|pause|resume|withdraw ... (release --help)\n"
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

const char kOutro[] =
    "Exit status (a single run, --station and --gang alike): 0 every run confirmed, 1 a unit\n"
    "ran and was not confirmed, 2 no run could start (no unit, several units, no rights to open\n"
    "the unit, the unit busy with another run, its lock file unusable, unusable control file or\n"
    "image, bad option; at a station: only refusals), 130 a run was aborted.\n"
    "During the transfer, the restart and the read-back a first interrupt only warns; a second\n"
    "one within 5 s aborts; Ctrl-Z only warns. Hang-ups and a closed output never stop a run.\n";

template <typename Count>
bool parseCount(const std::string& text, Count& out)
{
    Count value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0) return false;
    out = value;
    return true;
}

bool isHexText(const std::string& text, size_t length)
{
    if (text.size() != length) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string lowercase(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void appendTable(std::string& text, const std::vector<TerminalOptionEntry>& table)
{
    text += vlx::optionHelpLines(table, [](const char* help) { return vlx::Translate(help); });
}

// "-h", "--json": an option rather than a value; "-3" is a (negative) value.
bool looksLikeOption(const std::string& arg)
{
    return arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

int digitsAt(const std::string& s, size_t pos, size_t count)
{
    if (pos + count > s.size()) return -1;
    int value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// `verify --package DIR [--trusted-keys DIR] [--json] [--help]`.
std::optional<TerminalOptions> parseVerifyOptions(const std::vector<std::string>& args, std::string& error)
{
    TerminalOptions opts;
    opts.verifyCommand = true;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            opts.help = true;
        } else if (a == "--json") {
            opts.json = true;
        } else if (a == "--package" || a == "--trusted-keys") {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a value").c_str(), a.c_str());
                return std::nullopt;
            }
            (a == "--package" ? opts.packageDir : opts.trustedKeysDir) = args[++i];
        } else {
            error = vlx::formatNarrow(vlx::Translate("verify: unknown argument: %s").c_str(), a.c_str());
            return std::nullopt;
        }
    }
    if (!opts.help && opts.packageDir.empty()) {
        error = vlx::Translate("verify needs --package DIR");
        return std::nullopt;
    }
    return opts;
}

} // namespace

const std::vector<TerminalOptionEntry>& terminalOptionTable()
{
    static const std::vector<TerminalOptionEntry> table = {
        {"--package", "DIR", "the update package folder (UpDateMng.txt, the image, LogMonitor);\n"
                             "default: the program's own folder"},
        {"--json", nullptr, "end the output with one JSON line: control, port, status, serial,\n"
                            "serial_hex, advisory, boxes, area, history, check, record, reason"},
        {"--verify-retries", "N", "without a terminal on stdin: answer Yes to the first N questions\n"
                                  "to repeat the version check, then No (default 0)"},
        {"--check-retries", "N", "the same for the settings-check questions (default 0)"},
        {"--serial", "HEX", "update only the unit with this serial number (8 hexadecimal digits),\n"
                            "even when other units are attached"},
        {"--station", nullptr, "update unit after unit as they are plugged in, each plugging once,\n"
                               "until interrupted; then print a summary"},
        {"--gang", "[N]", "with --station: update up to N units at once (1 to 32, default 8),\n"
                          "each as soon as it is plugged in, each in a process of its own"},
        {"--history", "PATH", "the history database (default $XDG_STATE_HOME/vlx730/history.db)"},
        {"--no-history", nullptr, "record no history"},
        {"--history-server", "URL", "forward every record to the plant's PostgreSQL server (a libpq\n"
                                    "connection string or postgresql:// URI); default\n"
                                    "$VLX730_HISTORY_SERVER, else history-server in station.conf"},
        {"--release-from-server", nullptr, "with --station: install the release the plant's server holds for\n"
                                           "the station's group, checked with the trusted keys"},
        {"--group", "G", "the station's group (default: group in station.conf)"},
        {"--expect-sha256", "HEX", "refuse an image whose SHA-256 differs (nothing is sent)"},
        {"--trusted-keys", "DIR", "trust the *.pub keys of DIR only (default: /etc/vlx730/trusted-keys\n"
                                  "and /usr/share/vlx730/trusted-keys)"},
        {"--allow-downgrade", nullptr, "send a package older than the unit's firmware (refused otherwise);\n"
                                       "the record keeps who allowed it"},
        {"--progress", "json", "write one JSON object per event of the run to stderr"},
        {"--help", nullptr, "print this text and exit"},
        {"--version", nullptr, "print the version and exit"},
    };
    return table;
}

const std::vector<TerminalOptionEntry>& historyOptionTable()
{
    static const std::vector<TerminalOptionEntry> table = {
        {"--json", nullptr, "one JSON object per record"},
        {"--serial", "HEX", "only the records of this unit"},
        {"--since", "DATE", "only records that started at or after DATE (ISO 8601 date or\n"
                            "date-time, UTC)"},
        {"--host", "HOST", "only the records of this station host"},
        {"--failed", nullptr, "only runs that ended without a confirmed update"},
        {"--csv", nullptr, "the records as CSV, the file the station window exports"},
        {"--server", "[URL]", "list the plant's server instead of the local history"},
        {"--spool", nullptr, "list the local records not yet forwarded to the plant's server"},
        {"--retry", nullptr, "with --spool: send the records the plant's server rejected again\n"
                             "(--spool lists them with its reason)"},
        {"--flush", nullptr, "send the waiting records to the plant's server now"},
        {"--history", "PATH", "the history database to read"},
    };
    return table;
}

const std::vector<TerminalOptionEntry>& verifyOptionTable()
{
    static const std::vector<TerminalOptionEntry> table = {
        {"--package", "DIR", "the package folder to check"},
        {"--trusted-keys", "DIR", "trust the *.pub keys of DIR only (default: /etc/vlx730/trusted-keys\n"
                                  "and /usr/share/vlx730/trusted-keys)"},
        {"--json", nullptr, "the result as one JSON object"},
    };
    return table;
}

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

std::string verifyUsage()
{
    const std::string_view usage = kUsage;
    const size_t from = usage.find("vlx730-update verify");
    std::string text = "Usage: " + std::string(usage.substr(from, usage.find('\n', from) + 1 - from));
    text += "\n" + vlx::Translate(kVerifyIntro);
    appendTable(text, verifyOptionTable());
    return text;
}

std::optional<std::string> normaliseUtcTime(const std::string& text)
{
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, millis = 0;
    std::string rest = text.substr(10);
    if (!rest.empty() && rest.back() == 'Z') rest.pop_back();
    if (!rest.empty()) {
        if ((rest[0] != 'T' && rest[0] != ' ') || rest.size() < 6 || rest[3] != ':') return std::nullopt;
        hour = digitsAt(rest, 1, 2);
        minute = digitsAt(rest, 4, 2);
        size_t pos = 6;
        if (rest.size() > pos) {
            if (rest[pos] != ':') return std::nullopt;
            second = digitsAt(rest, pos + 1, 2);
            pos += 3;
            if (rest.size() > pos) {
                if (rest[pos] != '.' || rest.size() != pos + 4) return std::nullopt;
                millis = digitsAt(rest, pos + 1, 3);
                pos += 4;
            }
        }
        if (rest.size() != pos || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60 ||
            millis < 0)
            return std::nullopt;
    }
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute, second,
                  millis);
    return std::string(out);
}

std::optional<TerminalOptions> ParseTerminalOptions(const std::vector<std::string>& args, std::string& error)
{
    TerminalOptions opts;
    size_t i = 0;
    if (!args.empty() && args[0] == "history") {
        opts.historyCommand = true;
        i = 1;
    }
    if (!args.empty() && args[0] == "verify") return parseVerifyOptions(args, error);
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a value").c_str(), a.c_str());
                return nullptr;
            }
            return &args[++i];
        };
        auto allowedInHistory = [&] {
            return a == "--json" || a == "--serial" || a == "--since" || a == "--history" || a == "--server" ||
                   a == "--host" || a == "--failed" || a == "--csv" || a == "--spool" || a == "--retry" || a == "--flush";
        };
        if (opts.historyCommand && (a == "--help" || a == "-h")) {
            opts.help = true;
            continue;
        }
        if (opts.historyCommand && !allowedInHistory()) {
            error = vlx::formatNarrow(vlx::Translate("history: unknown argument: %s").c_str(), a.c_str());
            return std::nullopt;
        }
        if (a == "--json") {
            opts.json = true;
        } else if (a == "--help" || a == "-h") {
            opts.help = true;
        } else if (a == "--version") {
            opts.version = true;
        } else if (a == "--station") {
            opts.station = true;
        } else if (a == "--gang") {
            // The count is optional: "--gang" alone (or before another option) means 8. Any
            // other word after it is taken as the count, so that "--gang abc" says what is wrong.
            opts.gang = kDefaultGang;
            if (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
                if (!parseCount(args[++i], opts.gang) || opts.gang < 1 || opts.gang > kMaxGang) {
                    error = vlx::formatNarrow(vlx::Translate("--gang needs a number of units from 1 to %s, got \"%s\"").c_str(),
                                              std::to_string(kMaxGang).c_str(), args[i].c_str());
                    return std::nullopt;
                }
            }
        } else if (a == "--slot") {
            // --slot and --attempt are the gang station's own: it starts its workers with them.
            // They stay out of the usage text.
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.slot) || opts.slot < 1 || opts.slot > kMaxGang) {
                error = vlx::formatNarrow(vlx::Translate("--slot needs a slot number from 1 to %s, got \"%s\"").c_str(),
                                          std::to_string(kMaxGang).c_str(), v->c_str());
                return std::nullopt;
            }
        } else if (a == "--attempt") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.attempt) || opts.attempt < 1) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a whole number of 1 or more").c_str(), a.c_str());
                return std::nullopt;
            }
        } else if (a == "--release-id") {
            // A following gang station tells each worker the release whose image it hands it,
            // for the run's record; kept out of the usage text with --slot.
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.releaseId) || opts.releaseId < 1) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a whole number of 1 or more").c_str(), a.c_str());
                return std::nullopt;
            }
        } else if (a == "--allow-downgrade") {
            opts.allowDowngrade = true;
        } else if (a == "--no-history") {
            opts.noHistory = true;
        } else if (a == "--failed") {
            opts.failedOnly = true;
        } else if (a == "--csv") {
            opts.csv = true;
        } else if (a == "--spool") {
            opts.spool = true;
        } else if (a == "--retry") {
            opts.retry = true;
        } else if (a == "--flush") {
            opts.flush = true;
        } else if (a == "--server" && (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0)) {
            opts.serverFromSettings = true;
        } else if (a == "--history-server" || a == "--server" || a == "--host") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (a == "--history-server") opts.historyServer = *v;
            else if (a == "--server" && v->empty()) {
                error = vlx::Translate("--server needs the plant's server (a libpq connection string or URI)");
                return std::nullopt;
            } else (a == "--server" ? opts.server : opts.host) = *v;
        } else if (a == "--package" || a == "--history") {
            const auto* v = value();
            if (!v) return std::nullopt;
            (a == "--package" ? opts.packageDir : opts.historyPath) = *v;
        } else if (a == "--verify-retries" || a == "--check-retries") {
            const auto* v = value();
            if (!v) return std::nullopt;
            int& target = a == "--verify-retries" ? opts.verifyRetries : opts.checkRetries;
            if (!parseCount(*v, target)) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a whole number of 0 or more").c_str(), a.c_str());
                return std::nullopt;
            }
        } else if (a == "--release-from-server") {
            opts.releaseFromServer = true;
        } else if (a == "--group") {
            const auto* v = value();
            if (!v) return std::nullopt;
            opts.group = *v;
        } else if (a == "--serial") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (opts.historyCommand && !isSerialFilter(*v)) {
                error = vlx::formatNarrow(
                    vlx::Translate("history: --serial needs a serial number of 1 to 8 hexadecimal digits (e.g. "
                                   "00012AB3 or 12ab3), got \"%s\"").c_str(),
                    v->c_str());
                return std::nullopt;
            }
            if (!opts.historyCommand && !isHexText(*v, 8)) {
                error = vlx::formatNarrow(
                    vlx::Translate("--serial needs the unit's serial number as 8 hexadecimal digits (e.g. 00012AB3), "
                                   "got \"%s\"").c_str(),
                    v->c_str());
                return std::nullopt;
            }
            opts.serial = *v;
        } else if (a == "--expect-sha256") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!isHexText(*v, 64)) {
                error = vlx::Translate("--expect-sha256 needs 64 hexadecimal digits (as sha256sum prints them)");
                return std::nullopt;
            }
            opts.expectSha256 = lowercase(*v);
        } else if (a == "--trusted-keys") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (v->empty()) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a value").c_str(), a.c_str());
                return std::nullopt;
            }
            opts.trustedKeysDir = *v;
        } else if (a == "--image-fd") {
            // Given by a gang station to its workers only, so it is not in the usage text.
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.imageFd) || opts.imageFd <= 2) {
                error = vlx::formatNarrow(vlx::Translate("%s needs a descriptor number above 2").c_str(), a.c_str());
                return std::nullopt;
            }
        } else if (a == "--progress") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (*v != "json") {
                error = vlx::formatNarrow(vlx::Translate("--progress knows only the format json, got \"%s\"").c_str(), v->c_str());
                return std::nullopt;
            }
            opts.progressJson = true;
        } else if (a == "--since") {
            const auto* v = value();
            if (!v) return std::nullopt;
            const auto since = normaliseUtcTime(*v);
            if (!since) {
                error = vlx::formatNarrow(vlx::Translate("--since needs an ISO 8601 date or date-time in UTC (e.g. "
                                                         "2026-12-16 or 2026-12-16T06:30:00Z), got \"%s\"")
                                              .c_str(),
                                          v->c_str());
                return std::nullopt;
            }
            opts.since = *since;
        } else {
            error = vlx::formatNarrow(vlx::Translate("unknown argument: %s").c_str(), a.c_str());
            return std::nullopt;
        }
    }
    if (!opts.historyCommand && !opts.since.empty()) {
        error = vlx::Translate("--since belongs to the history command");
        return std::nullopt;
    }
    if (opts.releaseFromServer && !opts.station) {
        error = vlx::Translate("--release-from-server belongs to --station");
        return std::nullopt;
    }
    if (opts.gang > 0 && !opts.station) {
        error = vlx::Translate("--gang belongs to --station");
        return std::nullopt;
    }
    if (opts.gang > 0 && !opts.serial.empty()) {
        error = vlx::Translate("--serial and --gang exclude each other: a gang station takes every unit plugged in");
        return std::nullopt;
    }
    if (opts.imageFd >= 0 && opts.station) {
        error = vlx::Translate("--image-fd belongs to a gang station's workers; a station reads its image itself");
        return std::nullopt;
    }
    if (opts.releaseId > 0 && opts.station) {
        error = vlx::Translate("--release-id names the release of one run; a station follows the server itself");
        return std::nullopt;
    }
    if (opts.slot > 0 && opts.station) {
        error = vlx::Translate("--slot names the slot of one run; a station gives its workers their slots");
        return std::nullopt;
    }
    if (!opts.historyCommand && (opts.failedOnly || opts.spool || !opts.host.empty() || !opts.server.empty())) {
        error = vlx::Translate("--server, --spool, --host and --failed belong to the history command");
        return std::nullopt;
    }
    const bool plantListing = !opts.server.empty() || opts.serverFromSettings;
    if (opts.spool && plantListing) {
        error = vlx::Translate("--server and --spool exclude each other");
        return std::nullopt;
    }
    if (opts.retry && !opts.spool) {
        error = vlx::Translate("--retry belongs to --spool");
        return std::nullopt;
    }
    if (opts.flush && (opts.spool || plantListing)) {
        error = vlx::Translate("--flush sends the waiting records; it lists nothing (without --server and --spool)");
        return std::nullopt;
    }
    if (std::string conflict = stationOptionConflict(sharedStationOptions(opts)); !conflict.empty()) {
        error = std::move(conflict);
        return std::nullopt;
    }
    return opts;
}
