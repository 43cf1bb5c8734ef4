#include "station/SharedStationOptions.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "station/HistoryServerSetting.h"

std::string stationOptionConflict(const SharedStationOptions& o)
{
    // Records for the plant's server are forwarded from the local history.
    if (o.noHistory && o.historyServer && !o.historyServer->empty())
        return vlx::Translate("--history-server needs the local history, which --no-history turns off");
    if (o.noHistory && !o.historyPath.empty()) return vlx::Translate("--history and --no-history exclude each other");
    // A station following the server sends the release's package, never one of its own.
    if (o.releaseFromServer && !o.packageDir.empty())
        return vlx::Translate("--release-from-server and --package exclude each other");
    return {};
}

StationReleaseChoice stationReleaseChoice(const SharedStationOptions& o, std::vector<std::string>& warnings)
{
    StationReleaseChoice choice;
    choice.follow = o.releaseFromServer;
    if (!choice.follow) {
        const auto setting = findStationSetting("release-from-server", warnings);
        if (!setting || !isYesSetting(setting->value)) return choice;
        if (!o.packageDir.empty()) {
            choice.conflict = vlx::formatNarrow(
                vlx::Translate("--package and release-from-server = yes in %s exclude each other").c_str(),
                setting->source.c_str());
            return choice;
        }
        choice.follow = true;
    }
    choice.group = o.group;
    if (choice.group.empty()) {
        if (const auto setting = findStationSetting("group", warnings)) choice.group = setting->value;
    }
    return choice;
}
