#pragma once
// Where a station keeps its runs' records, decided the same way by both programs: the local
// history (none with --no-history) and the plant's server its records are forwarded to (none
// when nothing names one). The station forwards its workers' records itself.
#include "station/HistoryForwarder.h"
#include "station/RunHistory.h"
#include "station/SharedStationOptions.h"
#include "station/StationConfig.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The most a run's end waits for the plant's server, a connection included.
inline constexpr int kStationForwardBudgetMs = 2000;

struct StationHistoryPlan {
    std::string path;            // the local history; empty with --no-history
    std::string connection;      // the plant's server; empty: none
    std::string settingSource;   // what named the server: the option, the variable or station.conf
    std::string problem;         // why the server's setting cannot work (a setting to mend); empty when it can
};

// The history file the options name, else the default one.
std::string stationHistoryPath(const SharedStationOptions& opts);

// Takes the server's setting (the option, else VLX730_HISTORY_SERVER, else station.conf); a
// password others may read goes to `warnings`.
StationHistoryPlan planStationHistory(const SharedStationOptions& opts, const StationConfig& config,
                                      std::vector<std::string>& warnings);

// Where the runs go, for people in the language of `textContext` (the program's catalog
// context): "no history is recorded", "history FILE, no plant server" or "history FILE,
// plant server SERVER".
std::string describeStationHistory(const StationHistoryPlan& plan, std::string_view textContext);
// Why the plan cannot work, for people: the server's setting and its problem.
std::string stationHistoryProblem(const StationHistoryPlan& plan, std::string_view textContext);

// Forwards `history`'s records to `connection`, each attempt within the station's budget.
std::unique_ptr<HistoryForwarder> stationForwarder(RunHistory& history, const std::string& connection);
