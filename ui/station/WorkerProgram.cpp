#include "ui/station/WorkerProgram.h"

#include "platform/ModuleDir.h"
#include "ui/station/StationSession.h"

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr const char* kWorkerName = "/vlx730-update";

// The build puts vlx730-update here, below the build tree's top.
constexpr const char* kBuildTreeWorker = "/ui/terminal/vlx730-update";

} // namespace

WorkerProgramSearch findWorkerProgram(const std::string& workerOption, const std::string& programFolder,
                                      std::string_view path)
{
    WorkerProgramSearch search;
    const auto tryAt = [&search](const std::string& candidate) {
        search.lookedAt.push_back(candidate);
        if (::access(candidate.c_str(), X_OK) != 0) return false;
        search.program = candidate;
        return true;
    };
    if (!workerOption.empty()) {
        tryAt(workerOption);
        return search;
    }
    if (tryAt(programFolder + kWorkerName)) return search;
    if (const std::string top = vlx::buildTreeTop(programFolder); !top.empty() && tryAt(top + kBuildTreeWorker))
        return search;
    for (std::string_view rest = path; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (tryAt((folder.empty() ? std::string(".") : folder) + kWorkerName)) return search;
    }
    return search;
}

WorkerProgramSearch findStationWorkerProgram(const StationOptions& opts)
{
    const char* path = std::getenv("PATH");
    return findWorkerProgram(opts.workerProgram, ownFolder(), path ? path : "");
}
