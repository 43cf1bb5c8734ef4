#pragma once
// The options every worker of a gang station gets, whichever program runs the station.
#include "station/SharedStationOptions.h"
#include "station/WorkerArgs.h"

// The retries, the history the worker writes, the keys it checks the package with, the
// downgrade rule and the lot, work order and operator, as the station was told. The package,
// the image's digest and the release follow from what the station hands its workers
// (GangRelease.h), the unit and its slot from the supervisor, a lot set later from the core
// (StationCore::newLot).
WorkerArgs stationWorkerArgs(const SharedStationOptions& opts);
