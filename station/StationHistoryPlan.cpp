/*
 * Decides where a station's runs are recorded and which server they go to, puts that plan into
 * words, and builds the forwarder for it. An empty path in the plan stands for no history and an
 * empty connection for no server, which the texts rely on.
 */
#include "station/StationHistoryPlan.h"

#include "station/HistoryServerSetting.h"
#include "station/PlantConnection.h"
#include "station/StationText.h"

std::string stationHistoryPath(const SharedStationOptions& opts)
{
    return opts.historyPath.empty() ? defaultHistoryPath() : opts.historyPath;
}

StationHistoryPlan planStationHistory(const SharedStationOptions& opts, const StationConfig& config,
                                      std::vector<std::string>& warnings)
{
    // Looked up before the noHistory return, so its warnings and the setting's source are reported
    // even when the plan stays otherwise empty.
    const HistoryServerSetting setting = findHistoryServer(opts.historyServer, config, warnings);
    StationHistoryPlan plan;
    plan.settingSource = setting.source;
    // Without a local history there is nothing to forward: a server set elsewhere (the
    // variable, station.conf) is left unused rather than refused.
    if (opts.noHistory) return plan;
    plan.path = stationHistoryPath(opts);
    plan.connection = setting.connection;
    plan.problem = connectionProblem(plan.connection);
    return plan;
}

std::string describeStationHistory(const StationHistoryPlan& plan, std::string_view textContext)
{
    // The path is tested first because a plan without a history has no connection either.
    if (plan.path.empty()) return stationText(textContext, "no history is recorded");
    if (plan.connection.empty()) return stationText(textContext, "history %s, no plant server", plan.path);
    return stationText(textContext, "history %s, plant server %s", plan.path, describeServer(plan.connection));
}

std::string stationHistoryProblem(const StationHistoryPlan& plan, std::string_view textContext)
{
    return stationText(textContext, "the history server set by %s is %s", plan.settingSource, plan.problem);
}

std::unique_ptr<HistoryForwarder> stationForwarder(RunHistory& history, const std::string& connection)
{
    HistoryForwarder::Settings settings;
    settings.connection = connection;
    // The connection attempt alone may use up the whole budget of 2000 ms.
    settings.connectTimeoutMs = kStationForwardBudgetMs;
    return std::make_unique<HistoryForwarder>(history, settings);
}
