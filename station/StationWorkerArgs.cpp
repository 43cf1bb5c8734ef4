#include "station/StationWorkerArgs.h"

#include "station/StationHistoryPlan.h"

std::vector<std::string> stationWorkerArgs(const SharedStationOptions& opts)
{
    std::vector<std::string> args = {"--verify-retries", std::to_string(opts.verifyRetries), "--check-retries",
                                     std::to_string(opts.checkRetries)};
    if (opts.noHistory) {
        args.push_back("--no-history");
    } else {
        args.push_back("--history");
        args.push_back(stationHistoryPath(opts));
    }
    // Each worker checks the package again, against the bytes it is handed, with the same keys.
    if (!opts.trustedKeysDir.empty()) args.insert(args.end(), {"--trusted-keys", opts.trustedKeysDir});
    if (opts.allowDowngrade) args.push_back("--allow-downgrade");
    // The station forwards the records of all its workers to the plant's server itself, so
    // that one process knows when the server is down; the workers only write the local history.
    args.insert(args.end(), {"--history-server", ""});
    return args;
}
