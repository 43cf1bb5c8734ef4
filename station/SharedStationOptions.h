#pragma once
// The options that `vlx730-update --station` and `vlx730-station` share, with the rules
// between them, checked in one place so that the two programs take and refuse the same
// command lines with the same words.
#include <optional>
#include <string>
#include <vector>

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
    return shared;
}

// The first rule the options break, as a text for people in the locale's language; empty
// when they keep them all. A station that dropped one of two options that exclude each other
// would do something other than asked, so each pair is refused.
std::string stationOptionConflict(const SharedStationOptions& options);

// Whether a station follows the plant server's releases, and for which group: when its options
// say so, else when station.conf says `release-from-server = yes`; the group of --group, else
// station.conf's `group`. A plant that makes its stations follow the
// server means every station, so a package named on the command line does not quietly take
// the release's place, nor the release the package's: that pair is refused (`conflict`, for
// people). Problems with station.conf go to `warnings`.
struct StationReleaseChoice {
    bool follow = false;
    std::string group;       // when it follows; empty: none is named
    std::string conflict;
};
StationReleaseChoice stationReleaseChoice(const SharedStationOptions& options, std::vector<std::string>& warnings);
