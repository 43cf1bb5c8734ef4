#pragma once
// The program the station window starts as its workers (vlx730-update), and where it was
// looked for when none is there: a window without workers would take no unit, silently.
#include "ui/station/StationOptions.h"

#include <string>
#include <string_view>
#include <vector>

struct WorkerProgramSearch {
    std::string program;                 // empty: none of the places has it
    std::vector<std::string> lookedAt;   // every place tried, in order
};

// --worker-program when given (and only it); else vlx730-update beside the program (the
// installed update package), else in the build tree the program sits in (found as the
// catalogs are), else the first in a folder of `path` (PATH's value).
WorkerProgramSearch findWorkerProgram(const std::string& workerOption, const std::string& programFolder,
                                      std::string_view path);
// The same for this program, its options and its PATH.
WorkerProgramSearch findStationWorkerProgram(const StationOptions& opts);
