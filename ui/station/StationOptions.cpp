/*
 * Turns the station window's arguments into a StationOptions by way of one option table, from
 * which the option list of the usage text is made too. The table is built once, from copies of the
 * options shared with vlx730-update and the window's own. Parsing does not look at station.conf:
 * readStationReleaseSettings and asksLotAtStart take the parsed options afterwards and weigh them
 * against the configuration. Failures come back as text in `error`; nothing is printed here.
 */
#include "ui/station/StationOptions.h"

#include "ui/station/StationTexts.h"
#include "platform/Language.h"
#include "platform/Text.h"
#include "station/PortSlots.h"
#include "station/SharedStationOptions.h"


namespace {

constexpr int kMaxGang = kLargestGang;
constexpr int kMaxBatch = 1'000'000;

using stationui::trf;

std::string tr(const char* text)
{
    return trf(text);
}

using Option = vlxcli::Option<StationOptions>;
using vlxcli::Wording;

// A number of units within [1, high] for `field`.
Option unitsOption(const char* name, int StationOptions::*field, int high, const char* help, const char* message)
{
    // The parser is kept in the table and runs long after this function has returned, so it
    // captures by value. `message` is captured as a bare pointer and has to be a string that lives
    // as long as the table, such as a literal.
    Option option = vlxcli::valued<StationOptions>(name, "N", help, [=](StationOptions& o, const std::string& v,
                                                                        const Wording& w) {
        const auto n = vlxcli::wholeNumber(v);
        // The range is checked before the cast, so a number too large for an int is refused, not
        // cut short. The message's first %s takes the limit and the second the text as typed: with
        // a limit of 1000000, "--batch 1000001" is refused and the field keeps its value. An empty
        // string means success.
        if (!n || *n < 1 || *n > high) return w(message, std::to_string(high), v);
        o.*field = static_cast<int>(*n);
        return std::string();
    });
    option.helpContext = "station";
    return option;
}

// The window's own texts come from its catalog context; an option vlx730-update has too is
// described in its words. --worker-program, for tests and benches, stays out of --help.
const vlxcli::OptionTable<StationOptions>& stationOptionTable()
{
    static const vlxcli::OptionTable<StationOptions> table = [] {
        const SharedStationOptionSet<StationOptions> shared;
        Option releaseFromServer = shared.releaseFromServer;
        releaseFromServer.help = "send the release the plant's server holds for the station's group\n"
                                 "instead of a package (checked with the trusted keys; taken\n"
                                 "between units)";
        releaseFromServer.helpContext = "station";
        Option history = shared.history;
        history.value = "FILE";
        Option noSound = {"--no-sound", nullptr, "no alarm at a failure or at the end of a batch",
                          vlxcli::Takes::Nothing, [](StationOptions& o, const std::string*, const Wording&) {
                              o.sound = false;
                              return std::string();
                          }};
        noSound.helpContext = "station";
        vlxcli::OptionTable<StationOptions> t;
        t.options = {
            shared.package,
            releaseFromServer,
            shared.group,
            unitsOption("--gang", &StationOptions::gang, kMaxGang, "update up to N units at once (1 to 64, default 8)",
                        "--gang needs a number of units from 1 to %s, got \"%s\""),
            shared.verifyRetries,
            shared.checkRetries,
            history,
            shared.noHistory,
            shared.historyServer,
            shared.trustedKeys,
            shared.allowDowngrade,
            shared.lot,
            shared.workOrder,
            shared.operatorName,
            unitsOption("--batch", &StationOptions::batchTarget, kMaxBatch,
                        "count down to a batch of N confirmed units; the alarm sounds when it\n"
                        "is reached",
                        "--batch needs a number of units from 1 to %s, got \"%s\""),
            noSound,
        };
        vlxcli::addHelpAndVersion(t.options);
        t.options.push_back(vlxcli::text("--worker-program", "PATH", &StationOptions::workerProgram, nullptr));
        t.rules = sharedStationRules();
        t.wording.context = "station";
        return t;
    }();
    return table;
}

} // namespace

std::string stationUsage()
{
    // The synopsis is written by hand while the list below it comes from the table, so a new
    // option has to be added in both places.
    return tr("Usage: vlx730-station [--package DIR | --release-from-server --group G] [--gang N]\n"
              "                     [--verify-retries N] [--check-retries N]\n"
              "                     [--history FILE | --no-history] [--history-server URL]\n"
              "                     [--trusted-keys DIR] [--allow-downgrade] [--lot TEXT]\n"
              "                     [--work-order TEXT] [--operator NAME] [--batch N] [--no-sound]\n"
              "A production line's window: updates every VLX730 unit plugged in, up to N at a time,\n"
              "one tile per USB port, as vlx730-update --station --gang does.\n"
              "\n") +
           vlxcli::optionHelp(stationOptionTable().options);
}

std::optional<StationOptions> parseStationOptions(const std::vector<std::string>& args, std::string& error)
{
    StationOptions opts;
    // Options read before the faulty one are dropped with `opts`; the caller gets a complete set
    // or none.
    if (!vlxcli::parseOptions(stationOptionTable(), args, 0, opts, error)) return std::nullopt;
    return opts;
}

bool readStationReleaseSettings(StationOptions& opts, const StationConfig& config, std::string& error)
{
    StationReleaseChoice choice = stationReleaseChoice(sharedStationOptions(opts), config);
    // A conflict returns before `opts` is touched, so the caller's options are unchanged on
    // failure.
    if (!choice.conflict.empty()) {
        error = std::move(choice.conflict);
        return false;
    }
    opts.releaseFromServer = choice.follow;
    // The group is replaced only when the station follows the server; otherwise a --group from the
    // command line stays as it was given.
    if (choice.follow) opts.group = choice.group;
    return true;
}

bool asksLotAtStart(const StationOptions& opts, const StationConfig& config)
{
    // A setting that is present decides alone, in both directions: a yes asks even when --operator
    // named someone, and any other value keeps the window from asking even when nobody is named.
    if (const auto setting = config.find(kAskAtStartKey)) return isYesSetting(setting->value);
    return opts.operatorName.empty();
}
