/*
 * Settles what a station runs with from its command line and station.conf. stationOptionConflict
 * looks at the options alone, while stationReleaseChoice and startingLotLabels let an option win
 * and turn to the configuration where none was given. Problems come back as text, a conflict or a
 * warning, and nothing is thrown or printed here.
 */
#include "station/SharedStationOptions.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "station/StationConfig.h"

const std::vector<vlxcli::OptionRule>& sharedStationRules()
{
    static const std::vector<vlxcli::OptionRule> rules = {
        // Records for the plant's server are forwarded from the local history.
        vlxcli::excludes({"--no-history"}, {"--history-server"},
                         "--history-server needs the local history, which --no-history turns off"),
        vlxcli::excludes({"--no-history"}, {"--history"}, "--history and --no-history exclude each other"),
        // A station following the server sends the release's package, never one of its own.
        vlxcli::excludes({"--release-from-server"}, {"--package"}, "--release-from-server and --package exclude each other"),
    };
    return rules;
}

std::string stationOptionConflict(const SharedStationOptions& o)
{
    vlxcli::GivenOptions given;
    if (!o.packageDir.empty()) given.insert("--package");
    if (o.releaseFromServer) given.insert("--release-from-server");
    if (!o.historyPath.empty()) given.insert("--history");
    if (o.noHistory) given.insert("--no-history");
    // An empty --history-server names no server, so it goes together with --no-history.
    if (o.historyServer && !o.historyServer->empty()) given.insert("--history-server");
    return vlxcli::brokenRule(sharedStationRules(), given);
}

StationReleaseChoice stationReleaseChoice(const SharedStationOptions& o, const StationConfig& config)
{
    StationReleaseChoice choice;
    choice.follow = o.releaseFromServer;
    // With the flag given, the setting is not read and --package is not looked at; that pair is
    // left to stationOptionConflict.
    if (!choice.follow) {
        const auto setting = config.find("release-from-server");
        if (!setting || !isYesSetting(setting->value)) return choice;
        if (!o.packageDir.empty()) {
            choice.conflict = vlx::formatNarrow(
                vlx::Translate("--package and release-from-server = yes in %s exclude each other").c_str(),
                setting->source.c_str());
            // follow is still false here, so a caller has to look at conflict before taking this
            // as a station that does not follow.
            return choice;
        }
        choice.follow = true;
    }
    choice.group = o.group;
    if (choice.group.empty()) {
        if (const auto setting = config.find("group")) choice.group = setting->value;
    }
    return choice;
}

LotLabels startingLotLabels(const SharedStationOptions& o, const StationConfig& config,
                            std::vector<std::string>& warnings)
{
    LotLabels labels = lotLabelsOf(o);
    // The order must match kLotKeys, as one index serves both: fields[1] is the work order and
    // kLotKeys[1] is "work-order".
    std::string* fields[] = {&labels.lot, &labels.workOrder, &labels.operatorName};
    for (size_t i = 0; i < std::size(kLotKeys); ++i) {
        // A label from the options stays, and its setting is not even checked, so a bad "lot" in
        // station.conf gives no warning when --lot was given.
        if (!fields[i]->empty()) continue;
        const auto setting = config.find(kLotKeys[i]);
        // "lot =" names none.
        if (!setting || setting->value.empty()) continue;
        if (isLotText(setting->value)) *fields[i] = setting->value;
        else
            warnings.push_back(setting->source + ": " + kLotKeys[i] + " \"" + vlx::shownText(setting->value) +
                               "\" is not 1 to " + std::to_string(kLotMaxCharacters) +
                               " printable characters without a space at either end, ignored");
    }
    return labels;
}
