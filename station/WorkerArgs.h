#pragma once
// The command line of a gang station's worker (`vlx730-update --serial S --slot K ...
// --progress json --json`), declared once: the builder makes the argv the supervisor starts
// the worker with, the parser reads such an argv back into the same fields.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct WorkerArgs {
    // The same for every worker of the station (StationWorkerArgs.h).
    int verifyRetries = 0;
    int checkRetries = 0;
    bool noHistory = false;
    std::string historyPath;        // the history the worker writes; empty: none named
    std::string trustedKeysDir;     // empty: the worker's default key folders
    bool allowDowngrade = false;
    // The release the workers started from now on send (GangRelease.h).
    std::string packageDir;
    std::string expectSha256;
    int64_t releaseId = 0;          // 0: none
    // The production lot, work order and operator of the workers started from now on
    // (StationCore::newLot); empty: none.
    std::string lot;
    std::string workOrder;
    std::string operatorName;
    // The folder each worker writes its run's recording to (--record); empty: none.
    std::string recordFolder;
    // The worker's own.
    std::string serial;
    int slot = 0;
    int attempt = 1;
    int imageFd = -1;               // the sealed image it sends; -1: none

    bool operator==(const WorkerArgs&) const = default;
};

// The options, in the order the worker gets them. A worker always writes its events as JSON
// to stderr and its --json line to stdout, and forwards no records to a server itself (the
// station does, so that one process knows when the server is down).
std::vector<std::string> workerArgv(const WorkerArgs& args);

// The fields of a worker's options (without the program's name); nothing and `error` set
// for an option a worker is not given, one given twice, or a value that is missing, not a
// number in range, or not the one a worker always gets.
std::optional<WorkerArgs> parseWorkerArgv(const std::vector<std::string>& argv, std::string& error);
