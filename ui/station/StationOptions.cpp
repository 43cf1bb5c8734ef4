#include "ui/station/StationOptions.h"

#include "ui/station/StationTexts.h"
#include "platform/Language.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"
#include "station/SharedStationOptions.h"
#include "station/HistoryServerSetting.h"

#include <charconv>

namespace {

constexpr int kMaxGang = 32;
constexpr int kMaxBatch = 1'000'000;

using stationui::trf;

std::string tr(const char* text)
{
    return trf(text);
}

// A whole number of 0 or more, digits only.
bool parseCount(const std::string& text, int& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// The options --help lists (--worker-program, for tests and benches, stays out). An option
// vlx730-update has too is described in its words, from its catalog; the window's own ones
// come from the window's texts.
struct StationOptionHelp {
    vlx::OptionHelp option;
    bool windowText;
};
const StationOptionHelp kOptionHelp[] = {
    {{"--package", "DIR", "the update package folder (UpDateMng.txt, the image, LogMonitor);\n"
                          "default: the program's own folder"}, false},
    {{"--release-from-server", nullptr, "send the release the plant's server holds for the station's group\n"
                                        "instead of a package (checked with the trusted keys; taken\n"
                                        "between units)"}, true},
    {{"--group", "G", "the station's group (default: group in station.conf)"}, false},
    {{"--gang", "N", "update up to N units at once (1 to 32, default 8)"}, true},
    {{"--verify-retries", "N", "without a terminal on stdin: answer Yes to the first N questions\n"
                               "to repeat the version check, then No (default 0)"}, false},
    {{"--check-retries", "N", "the same for the settings-check questions (default 0)"}, false},
    {{"--history", "FILE", "the history database (default $XDG_STATE_HOME/vlx730/history.db)"}, false},
    {{"--no-history", nullptr, "record no history"}, false},
    {{"--history-server", "URL", "forward every record to the plant's PostgreSQL server (a libpq\n"
                                 "connection string or postgresql:// URI); default\n"
                                 "$VLX730_HISTORY_SERVER, else history-server in station.conf"}, false},
    {{"--trusted-keys", "DIR", "trust the *.pub keys of DIR only (default: /etc/vlx730/trusted-keys\n"
                               "and /usr/share/vlx730/trusted-keys)"}, false},
    {{"--allow-downgrade", nullptr, "send a package older than the unit's firmware (refused otherwise);\n"
                                    "the record keeps who allowed it"}, false},
    {{"--batch", "N", "count down to a batch of N confirmed units; the alarm sounds when it\n"
                      "is reached"}, true},
    {{"--no-sound", nullptr, "no alarm at a failure or at the end of a batch"}, true},
    {{"--help", nullptr, "print this text and exit"}, false},
    {{"--version", nullptr, "print the version and exit"}, false},
};

} // namespace

std::string stationUsage()
{
    std::string text = tr("Usage: vlx730-station [--package DIR | --release-from-server --group G] [--gang N]\n"
                          "                     [--verify-retries N] [--check-retries N]\n"
                          "                     [--history FILE | --no-history] [--history-server URL]\n"
                          "                     [--trusted-keys DIR] [--allow-downgrade] [--batch N] [--no-sound]\n"
                          "A production line's window: updates every VLX730 unit plugged in, up to N at a time,\n"
                          "one tile per USB port, as vlx730-update --station --gang does.\n"
                          "\n");
    for (const auto& o : kOptionHelp)
        text += vlx::optionHelpLines({o.option}, [&](const char* help) {
            return o.windowText ? tr(help) : vlx::Translate(help);
        });
    return text;
}

std::optional<StationOptions> parseStationOptions(const std::vector<std::string>& args, std::string& error)
{
    StationOptions opts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) {
                error = trf("%s needs a value", a);
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--help" || a == "-h") {
            opts.help = true;
        } else if (a == "--version") {
            opts.version = true;
        } else if (a == "--release-from-server") {
            opts.releaseFromServer = true;
        } else if (a == "--package" || a == "--history" || a == "--worker-program" || a == "--trusted-keys" ||
                   a == "--group") {
            const auto* v = value();
            if (!v) return std::nullopt;
            // An empty key folder would mean the default folders: refused, so that a script's
            // unset variable never trusts other keys than it named.
            if (a == "--trusted-keys" && v->empty()) {
                error = trf("%s needs a value", a);
                return std::nullopt;
            }
            (a == "--package"          ? opts.packageDir
             : a == "--history"        ? opts.historyPath
             : a == "--trusted-keys"   ? opts.trustedKeysDir
             : a == "--group"          ? opts.group
                                       : opts.workerProgram) = *v;
        } else if (a == "--allow-downgrade") {
            opts.allowDowngrade = true;
        } else if (a == "--no-history") {
            opts.noHistory = true;
        } else if (a == "--history-server") {
            const auto* v = value();
            if (!v) return std::nullopt;
            opts.historyServer = *v;
        } else if (a == "--gang") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.gang) || opts.gang < 1 || opts.gang > kMaxGang) {
                error = trf("--gang needs a number of units from 1 to %s, got \"%s\"", std::to_string(kMaxGang), *v);
                return std::nullopt;
            }
        } else if (a == "--verify-retries" || a == "--check-retries") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, a == "--verify-retries" ? opts.verifyRetries : opts.checkRetries)) {
                error = trf("%s needs a whole number of 0 or more", a);
                return std::nullopt;
            }
        } else if (a == "--batch") {
            const auto* v = value();
            if (!v) return std::nullopt;
            if (!parseCount(*v, opts.batchTarget) || opts.batchTarget < 1 || opts.batchTarget > kMaxBatch) {
                error = trf("--batch needs a number of units from 1 to %s, got \"%s\"", std::to_string(kMaxBatch), *v);
                return std::nullopt;
            }
        } else if (a == "--no-sound") {
            opts.sound = false;
        } else {
            error = trf("unknown argument: %s", a);
            return std::nullopt;
        }
    }
    if (std::string conflict = stationOptionConflict(sharedStationOptions(opts)); !conflict.empty()) {
        error = std::move(conflict);
        return std::nullopt;
    }
    return opts;
}

bool readStationReleaseSettings(StationOptions& opts, std::vector<std::string>& warnings, std::string& error)
{
    StationReleaseChoice choice = stationReleaseChoice(sharedStationOptions(opts), warnings);
    if (!choice.conflict.empty()) {
        error = std::move(choice.conflict);
        return false;
    }
    opts.releaseFromServer = choice.follow;
    if (choice.follow) opts.group = choice.group;
    return true;
}
