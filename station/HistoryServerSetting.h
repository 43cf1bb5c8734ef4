#pragma once
// Where a station finds its plant's history server, first match wins: the command line
// (--history-server), the environment (VLX730_HISTORY_SERVER), then the `history-server` key
// of station.conf (StationConfig.h). An empty value at any of these says "no server" and
// ends the search.
#include "station/StationConfig.h"

#include <optional>
#include <string>
#include <vector>

struct HistoryServerSetting {
    std::string connection;   // empty: no server
    std::string source;       // "--history-server", "VLX730_HISTORY_SERVER" or the file's path
};

// `option` is the command line's value, nothing when the option was not given. A password
// in a file that others may read gives a warning in `warnings`, without the password.
HistoryServerSetting findHistoryServer(const std::optional<std::string>& option, const StationConfig& config,
                                       std::vector<std::string>& warnings);

// The server this machine names, for the commands that need nothing else of station.conf
// (history and release at a desk): reads station.conf for it, its problems to `warnings`.
HistoryServerSetting machineHistoryServer(std::vector<std::string>& warnings);
