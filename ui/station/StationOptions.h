#pragma once
// The station window's command line: the options of `vlx730-update --station --gang` that
// apply to it, with the same rules and ranges, and the window's own.
#include <optional>
#include <string>
#include <vector>

struct StationOptions {
    std::string packageDir;                     // empty: the program's own folder's, else chosen in the window
    int gang = 8;                               // units at once, 1 to 32
    std::string historyPath;                    // empty: the default history
    bool noHistory = false;
    std::optional<std::string> historyServer;   // --history-server; nothing: station.conf decides
    int verifyRetries = 0;
    int checkRetries = 0;
    std::string trustedKeysDir;                 // --trusted-keys: the only folder of trusted keys; empty: the defaults
    bool allowDowngrade = false;                // passed on to every worker
    int batchTarget = 0;                        // 0: no batch target
    bool sound = true;
    std::string workerProgram;                  // empty: vlx730-update beside this program
    bool help = false;
    bool version = false;
};

// The options, or nothing with `error` set (a text for people, in the locale's language).
std::optional<StationOptions> parseStationOptions(const std::vector<std::string>& args, std::string& error);

// The usage text, in the locale's language.
std::string stationUsage();
