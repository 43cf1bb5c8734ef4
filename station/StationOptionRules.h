#pragma once
// The rules between the options that `vlx730-update --station` and `vlx730-station` share,
// checked in one place so that the two programs refuse the same command lines with the same
// words.
#include <string>

struct SharedStationOptions {
    bool noHistory = false;
    bool historyFile = false;        // --history FILE
    bool historyServer = false;      // --history-server naming a server (an empty one names none)
    bool releaseFromServer = false;
    bool package = false;            // --package DIR
};

// The first rule the options break, as a text for people in the locale's language; empty
// when they keep them all. A station that dropped one of two options that exclude each other
// would do something other than asked, so each pair is refused.
std::string stationOptionConflict(const SharedStationOptions& options);

// The same for a program's options, which name the shared ones alike: noHistory, historyPath,
// historyServer (an optional text), releaseFromServer and packageDir.
template <typename Options> std::string stationOptionConflictOf(const Options& opts)
{
    SharedStationOptions shared;
    shared.noHistory = opts.noHistory;
    shared.historyFile = !opts.historyPath.empty();
    shared.historyServer = opts.historyServer && !opts.historyServer->empty();
    shared.releaseFromServer = opts.releaseFromServer;
    shared.package = !opts.packageDir.empty();
    return stationOptionConflict(shared);
}
