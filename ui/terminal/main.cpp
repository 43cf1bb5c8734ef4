// vlx730-update: the update button of the window, for scripts, production lines and terminals.
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"
#include "ui/terminal/GuardedOutput.h"
#include "ui/terminal/InterruptPolicy.h"
#include "ui/terminal/SignalWatch.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalReport.h"
#include "ui/terminal/TerminalView.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kExitConfirmed = 0;
constexpr int kExitNotConfirmed = 1;
constexpr int kExitNoRun = 2;
constexpr int kExitAborted = 130;

int exitStatusOf(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Confirmed: return kExitConfirmed;
    case RunOutcome::NotConfirmed: return kExitNotConfirmed;
    case RunOutcome::NotStarted:
    case RunOutcome::Refused: break;
    }
    return kExitNoRun;
}

// Interrupts during a run warn first; a second one in time ends the process on the spot.
// The worker is left where it is: ending the process closes the unit's port and drops the
// run lock, and the unit keeps whatever part of the image it received.
// The --json line: control-file result, discovery, status and what was shown.
std::string summaryLine(const CVLX730NANEFirmUpdateDlg& dlg, const TerminalView& view)
{
    TerminalReport report;
    report.control = dlg.m_lastControlResult.value_or(-1);
    report.port = dlg.m_lastDiscovery;
    if (dlg.m_lastDiscovery) report.status = g_nUpdateStatus.load();
    report.serial = dlg.m_dwSerial.load();
    report.advisory = dlg.m_lastAdvisory;
    report.boxes = view.boxTexts();
    report.area = view.messageText();
    return FormatTerminalReport(report) + "\n";
}

void onInterrupt(InterruptPolicy& policy, TerminalView& view, int signal, const std::function<void()>& summarize)
{
    switch (policy.onInterrupt(view.runInProgress())) {
    case InterruptAction::ExitNow: SignalWatch::dieOf(signal);
    case InterruptAction::Warn:
        view.printNotice("vlx730-update: the update is in progress; stopping now leaves the unit without working "
                         "firmware. Interrupt again within 5 s to abort anyway.");
        return;
    case InterruptAction::Abort:
        LogLineF("Update aborted by the user (status=%d)", g_nUpdateStatus.load());
        view.printNotice("vlx730-update: update aborted; the unit may hold an incomplete firmware image. "
                         "Run the update again.");
        summarize();
        std::_Exit(kExitAborted);
    }
}

// VLX730_TIME_SCALE=N makes every wait of the run N times shorter (tests and soak runs
// against the virtual unit); the unit's own timing is not affected.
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
    return std::make_unique<vlx::ScaledClock>(scale);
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
    std::string error;
    const auto opts = ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!opts) return vlx::reportUsageError("vlx730-update", error);
    if (opts->help) {
        std::fputs(kTerminalUsage, stdout);
        return 0;
    }
    if (opts->version) return vlx::printVersion("vlx730-update");
    if (!opts->packageDir.empty()) vlx::setModuleDirOverride(vlx::fromUtf8(absolutePath(opts->packageDir)));

    const auto scaledClock = clockFromEnvironment();
    if (scaledClock) vlx::setClock(scaledClock.get());

    GuardedOutput out(stdout);
    GuardedOutput err(stderr);
    TerminalView view(out, err, stdin, {opts->verifyRetries, opts->checkRetries});
    CVLX730NANEFirmUpdateDlg dlg(&view);
    view.setDialog(&dlg);
    g_pMainDlg = &dlg;
    theApp().SetMessageBoxHost(&view);
    InterruptPolicy policy;
    const auto summarize = [&] {
        if (opts->json) out.write(summaryLine(dlg, view));
    };
    SignalWatch signals([&](int signal) { onInterrupt(policy, view, signal, summarize); });

    if (dlg.OnInitDialog()) {
        err.write(vlx::toUtf8(view.title()) + "\n");
        dlg.OnBnClickedUpdate();
        view.runPosted();
    }
    const int exitCode = exitStatusOf(dlg.m_lastOutcome);

    summarize();
    theApp().SetMessageBoxHost(nullptr);
    vlx::setClock(nullptr);
    return exitCode;
}
