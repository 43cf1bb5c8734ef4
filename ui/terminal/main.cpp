// vlx730-update: the update button of the window, for scripts, production lines and terminals.
#include "platform/Language.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"
#include "ui/terminal/FleetCommand.h"
#include "ui/terminal/HistoryCommand.h"
#include "ui/terminal/InfoCommand.h"
#include "ui/terminal/PlantCommand.h"
#include "ui/terminal/ProgramLine.h"
#include "ui/terminal/RecordedSession.h"
#include "ui/terminal/ReleaseCommand.h"
#include "ui/terminal/ReportCommand.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/UpdateProgram.h"
#include "ui/terminal/VerifyCommand.h"

#include <climits>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr int kExitNoRun = 2;

// VLX730_TIME_SCALE=N makes every wait of the run N times shorter (tests and soak runs
// against the virtual unit); the unit's own timing is not affected. Time the process does not
// run counts once, so that a loaded machine cannot use up a long wait in a moment.
std::unique_ptr<vlx::Clock> clockFromEnvironment()
{
    const char* text = std::getenv("VLX730_TIME_SCALE");
    if (!text || !*text) return nullptr;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (*end != '\0' || !(scale >= 1.0 && scale <= 10000.0)) {
        std::fprintf(stderr, "vlx730-update: VLX730_TIME_SCALE ignored (want 1 to 10000): %s\n", text);
        return nullptr;
    }
    return std::make_unique<vlx::SleepPacedClock>(scale);
}

std::string absolutePath(const std::string& dir)
{
    char resolved[PATH_MAX];
    if (::realpath(dir.c_str(), resolved)) return resolved;
    return dir; // a missing folder then fails as a missing control file
}

} // namespace

int main(int argc, char** argv)
{
    // Texts follow the locale's language; the options are read after it, so that their
    // errors and the usage text speak it too.
    vlx::UseLocaleLanguage();
    // `release`, `plant` and `report` have options of their own.
    if (argc > 1 && std::string(argv[1]) == "release")
        return runReleaseCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 1 && std::string(argv[1]) == "plant")
        return runPlantCommand(std::vector<std::string>(argv + 2, argv + argc));
    if (argc > 1 && std::string(argv[1]) == "report")
        return runReportCommand(std::vector<std::string>(argv + 2, argv + argc));
    std::string error;
    const auto opts = ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!opts) return vlx::reportUsageError("vlx730-update", error);
    if (opts->help) {
        std::fputs((opts->historyCommand  ? historyUsage()
                    : opts->verifyCommand ? verifyUsage()
                    : opts->infoCommand   ? infoUsage()
                    : opts->fleetCommand  ? fleetUsage()
                                          : terminalUsage())
                       .c_str(),
                   stdout);
        return 0;
    }
    if (opts->version) return vlx::printVersion("vlx730-update");
    if (opts->historyCommand) return runHistoryCommand(*opts);
    if (opts->fleetCommand) return runFleetCommand(*opts);
    if (opts->verifyCommand) return runVerifyCommand(*opts);
    if (!opts->packageDir.empty()) vlx::setModuleDirOverride(vlx::fromUtf8(absolutePath(opts->packageDir)));

    // A gang station measures its workers (their deadline, their times) in real time; the
    // scale reaches the workers, whose runs it shortens, through the environment.
    const auto scaledClock = opts->gang > 0 ? nullptr : clockFromEnvironment();
    if (scaledClock) vlx::setClock(scaledClock.get());
    int exitCode = kExitNoRun;
    std::unique_ptr<RecordedSession> recording;
    // A station records each unit's run in a file of its own in the folder (a gang's workers
    // write theirs): the folder is made here once.
    if (!opts->recordPath.empty() && opts->station) {
        std::error_code failed;
        std::filesystem::create_directories(opts->recordPath, failed);
        if (failed || !std::filesystem::is_directory(opts->recordPath)) {
            std::fputs(programLine("--record: a station's recordings go to a folder; %s is none", opts->recordPath).c_str(),
                       stderr);
            vlx::setClock(nullptr);
            return kExitNoRun;
        }
    }
    if (!opts->recordPath.empty() && !opts->station) {
        std::string why;
        recording = RecordedSession::start(opts->recordPath, opts->infoCommand ? "info" : "update", opts->recordImage, why);
        if (!recording) {
            std::fputs(programLine("--record: cannot write the recording: %s", why).c_str(), stderr);
            vlx::setClock(nullptr);
            return kExitNoRun;
        }
    }
    std::string serial = opts->serial;
    if (opts->infoCommand) {
        exitCode = runInfoCommand(*opts);
        if (recording) recording->noteExit(exitCode);
    } else {
        UpdateProgram program(*opts);
        exitCode = program.run();
        if (recording) {
            const RunRecord record = program.lastRunRecord();
            if (!record.serial.empty()) serial = record.serial;
            recording->notePackage(program.packageCheck(), vlx::toUtf8(vlx::moduleDir()));
            recording->noteRun(record, exitCode);
        }
    }
    if (recording && !recording->finish(serial, opts->slot))
        std::fputs(programLine("--record: the recording %s is incomplete: it could not be written", recording->path()).c_str(),
                   stderr);
    vlx::setClock(nullptr);
    return exitCode;
}
