#include "station/StationWorkerArgs.h"

#include "station/StationHistoryPlan.h"

WorkerArgs stationWorkerArgs(const SharedStationOptions& opts)
{
    WorkerArgs args;
    args.verifyRetries = opts.verifyRetries;
    args.checkRetries = opts.checkRetries;
    args.noHistory = opts.noHistory;
    if (!opts.noHistory) args.historyPath = stationHistoryPath(opts);
    // Each worker checks the package again, against the bytes it is handed, with the same keys.
    args.trustedKeysDir = opts.trustedKeysDir;
    args.allowDowngrade = opts.allowDowngrade;
    setLotLabels(args, lotLabelsOf(opts));
    return args;
}
