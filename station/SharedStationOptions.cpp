#include "station/SharedStationOptions.h"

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
    if (o.historyServer && !o.historyServer->empty()) given.insert("--history-server");
    return vlxcli::brokenRule(sharedStationRules(), given);
}
