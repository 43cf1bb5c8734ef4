#pragma once
// The station window's command line: the options of `vlx730-update --station --gang` that
// apply to it, with the same rules and ranges, and the window's own.
#include "station/StationConfig.h"

#include <optional>
#include <string>
#include <vector>

struct StationOptions {
    std::string packageDir;                     // empty: the program's own folder's, else chosen in the window
    int gang = 8;                               // units at once, 1 to 64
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
    // Follow the plant server's releases for `group` instead of sending a package of its own
    // (--release-from-server and --group, or station.conf's release-from-server and group).
    bool releaseFromServer = false;
    std::string group;
    // --lot, --work-order, --operator, else station.conf's (startingLotLabels): what the
    // first units carry; empty: none.
    std::string lot;
    std::string workOrder;
    std::string operatorName;
    bool help = false;
    bool version = false;
};

// The options, or nothing with `error` set (a text for people, in the locale's language).
std::optional<StationOptions> parseStationOptions(const std::vector<std::string>& args, std::string& error);

// Completes the release options from station.conf, as vlx730-update reads them: the line
// `release-from-server = yes` turns following on unless the command line did, and `group = G`
// names the group when --group did not. False with `error` set when the station would both
// follow the server and send --package (whichever of them asked for it).
bool readStationReleaseSettings(StationOptions& opts, const StationConfig& config, std::string& error);

// Whether the window asks for the lot, work order and operator as it starts, before any unit
// is taken: as station.conf's `ask-at-start` says, and without it when no operator is named
// (by --operator or station.conf's `operator`), since records without one are of no use
// to a line that tracks who ran its units.
bool asksLotAtStart(const StationOptions& opts, const StationConfig& config);

// The usage text, in the locale's language.
std::string stationUsage();
