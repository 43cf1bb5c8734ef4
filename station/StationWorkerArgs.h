#pragma once
// The command line every worker of a gang station gets, whichever program runs the station.
#include "station/SharedStationOptions.h"

#include <string>
#include <vector>

// The retries, the history the worker writes, the keys it checks the package with and the
// downgrade rule, as the station was told. The package, the image's digest and the release
// follow from what the station hands its workers (GangRelease.h).
std::vector<std::string> stationWorkerArgs(const SharedStationOptions& opts);
