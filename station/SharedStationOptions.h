#pragma once
// The options that `vlx730-update --station` and `vlx730-station` share, declared once with
// the rules between them, so that the two programs take and refuse the same command lines
// with the same words.
#include "cmdline/OptionTable.h"
#include "cmdline/OptionValues.h"
#include "platform/ShownText.h"
#include "station/StationLot.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

struct StationConfig;

struct SharedStationOptions {
    std::string packageDir;                     // --package DIR; empty: none named
    bool releaseFromServer = false;
    std::string group;                          // --group; empty: station.conf's, when it follows
    std::string historyPath;                    // --history FILE; empty: the default history
    bool noHistory = false;
    std::optional<std::string> historyServer;   // --history-server; "" names none, nothing: station.conf decides
    int verifyRetries = 0;
    int checkRetries = 0;
    std::string trustedKeysDir;                 // empty: the default key folders
    bool allowDowngrade = false;
    std::string lot;                            // --lot; empty: none set
    std::string workOrder;                      // --work-order; empty: none set
    std::string operatorName;                   // --operator; empty: none set
};

// The shared options of a program's own, which names them alike.
template <typename Options> SharedStationOptions sharedStationOptions(const Options& opts)
{
    SharedStationOptions shared;
    shared.packageDir = opts.packageDir;
    shared.releaseFromServer = opts.releaseFromServer;
    shared.group = opts.group;
    shared.historyPath = opts.historyPath;
    shared.noHistory = opts.noHistory;
    shared.historyServer = opts.historyServer;
    shared.verifyRetries = opts.verifyRetries;
    shared.checkRetries = opts.checkRetries;
    shared.trustedKeysDir = opts.trustedKeysDir;
    shared.allowDowngrade = opts.allowDowngrade;
    shared.lot = opts.lot;
    shared.workOrder = opts.workOrder;
    shared.operatorName = opts.operatorName;
    return shared;
}

// The rules between the shared options. A station that dropped one of two options that
// exclude each other would do something other than asked, so each pair is refused.
const std::vector<vlxcli::OptionRule>& sharedStationRules();

// The first rule the options break, as a text for people in the locale's language; empty
// when they keep them all.
std::string stationOptionConflict(const SharedStationOptions& options);

// An option whose value is a whole number of 0 or more.
template <typename Options, typename Count>
vlxcli::Option<Options> countOption(const char* name, const char* value, Count Options::*field, const char* help)
{
    return vlxcli::valued<Options>(name, value, help, [name, field](Options& o, const std::string& v,
                                                                    const vlxcli::Wording& w) {
        const auto n = vlxcli::wholeNumber(v);
        if (!n || *n > std::numeric_limits<Count>::max()) return w("%s needs a whole number of 0 or more", name);
        o.*field = static_cast<Count>(*n);
        return std::string();
    });
}

// An option naming a lot, a work order or an operator. They are shown on screens and in CSV
// cells as they are, so only text that needs no escaping there is taken (isLotText); `message`
// says so, with the longest length and the text refused.
template <typename Options>
vlxcli::Option<Options> lotTextOption(const char* name, const char* value, std::string Options::*field,
                                      const char* help, const char* message)
{
    return vlxcli::valued<Options>(name, value, help, [field, message](Options& o, const std::string& v,
                                                                       const vlxcli::Wording& w) {
        if (!isLotText(v)) return w(message, std::to_string(kLotMaxCharacters), vlx::shownText(v));
        o.*field = v;
        return std::string();
    });
}

// The shared options as a program's table holds them, each program placing them in its own
// order; the help texts are vlx730-update's, which a program may word its own way.
template <typename Options> struct SharedStationOptionSet {
    vlxcli::Option<Options> package = vlxcli::text<Options>(
        "--package", "DIR", &Options::packageDir,
        "the update package folder (UpDateMng.txt, the image, LogMonitor);\n"
        "default: the program's own folder");
    vlxcli::Option<Options> releaseFromServer = vlxcli::flag<Options>(
        "--release-from-server", &Options::releaseFromServer,
        "with --station: install the release the plant's server holds for\n"
        "the station's group, checked with the trusted keys");
    vlxcli::Option<Options> group = vlxcli::text<Options>("--group", "G", &Options::group,
                                                          "the station's group (default: group in station.conf)");
    vlxcli::Option<Options> verifyRetries = countOption<Options>(
        "--verify-retries", "N", &Options::verifyRetries,
        "without a terminal on stdin: answer Yes to the first N questions\n"
        "to repeat the version check, then No (default 0)");
    vlxcli::Option<Options> checkRetries = countOption<Options>(
        "--check-retries", "N", &Options::checkRetries, "the same for the settings-check questions (default 0)");
    vlxcli::Option<Options> history = vlxcli::text<Options>(
        "--history", "PATH", &Options::historyPath, "the history database (default $XDG_STATE_HOME/vlx730/history.db)");
    vlxcli::Option<Options> noHistory = vlxcli::flag<Options>("--no-history", &Options::noHistory, "record no history");
    vlxcli::Option<Options> historyServer = vlxcli::text<Options>(
        "--history-server", "URL", &Options::historyServer,
        "forward every record to the plant's PostgreSQL server (a libpq\n"
        "connection string or postgresql:// URI); default\n"
        "$VLX730_HISTORY_SERVER, else history-server in station.conf");
    // An empty key folder would mean the default folders: refused, so that a script's unset
    // variable never trusts other keys than it named.
    vlxcli::Option<Options> trustedKeys = vlxcli::valued<Options>(
        "--trusted-keys", "DIR",
        "trust the *.pub keys of DIR only (default: /etc/vlx730/trusted-keys\n"
        "and /usr/share/vlx730/trusted-keys)",
        [](Options& o, const std::string& v, const vlxcli::Wording& w) {
            if (v.empty()) return w("%s needs a value", "--trusted-keys");
            o.trustedKeysDir = v;
            return std::string();
        });
    vlxcli::Option<Options> allowDowngrade = vlxcli::flag<Options>(
        "--allow-downgrade", &Options::allowDowngrade,
        "send a package older than the unit's firmware (refused otherwise);\n"
        "the record keeps who allowed it");
    vlxcli::Option<Options> lot = lotTextOption<Options>(
        "--lot", "TEXT", &Options::lot, "the production lot every run's record carries",
        "--lot needs a lot of 1 to %s printable characters, without a space at either end, got \"%s\"");
    vlxcli::Option<Options> workOrder = lotTextOption<Options>(
        "--work-order", "TEXT", &Options::workOrder, "the work order every run's record carries",
        "--work-order needs a work order of 1 to %s printable characters, without a space at either end, got \"%s\"");
    vlxcli::Option<Options> operatorName = lotTextOption<Options>(
        "--operator", "NAME", &Options::operatorName,
        "the operator's name every run's record carries, beside the login user",
        "--operator needs a name of 1 to %s printable characters, without a space at either end, got \"%s\"");
};

// Whether a station follows the plant server's releases, and for which group: when its options
// say so, else when station.conf says `release-from-server = yes`; the group of --group, else
// station.conf's `group`. A plant that makes its stations follow the
// server means every station, so a package named on the command line does not quietly take
// the release's place, nor the release the package's: that pair is refused (`conflict`, for
// people).
struct StationReleaseChoice {
    bool follow = false;
    std::string group;       // when it follows; empty: none is named
    std::string conflict;
};
StationReleaseChoice stationReleaseChoice(const SharedStationOptions& options, const StationConfig& config);

// The lot, work order and operator a station starts with: each of the options' where given,
// else station.conf's `lot`, `work-order` and `operator`. A station.conf value the options'
// rule refuses is not used, with a warning naming where it stands.
LotLabels startingLotLabels(const SharedStationOptions& options, const StationConfig& config,
                            std::vector<std::string>& warnings);

// The station.conf keys of the three, in LotLabels' order.
inline constexpr const char* kLotKeys[] = {"lot", "work-order", "operator"};
