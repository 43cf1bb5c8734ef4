// vlx730-update: the update button of the window, for scripts, production lines and terminals.
#include "app/Discovery.h"
#include "transfer/RunObserver.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/ProgramInfo.h"
#include "platform/Text.h"
#include "ui/terminal/GuardedOutput.h"
#include "ui/terminal/HistoryCommand.h"
#include "ui/terminal/ImageDigest.h"
#include "ui/terminal/InterruptPolicy.h"
#include "ui/terminal/JsonProgress.h"
#include "ui/terminal/RunHistory.h"
#include "ui/terminal/SignalWatch.h"
#include "ui/terminal/StationSummary.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalReport.h"
#include "ui/terminal/TerminalView.h"
#include "ui/terminal/UnitWatch.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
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

const char* outcomeName(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Confirmed: return "confirmed";
    case RunOutcome::NotConfirmed: return "not-confirmed";
    case RunOutcome::Refused: return "refused";
    case RunOutcome::NotStarted: break;
    }
    return "not-started";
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

std::string hostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

int listHistory(const TerminalOptions& opts)
{
    const std::string path = opts.historyPath.empty() ? defaultHistoryPath() : opts.historyPath;
    std::string error;
    const auto history = RunHistory::open(path, error);
    const auto records = history ? history->list(opts.serial, opts.since, error) : std::nullopt;
    if (!records) {
        std::fprintf(stderr, "vlx730-update: %s\n", error.c_str());
        return kExitNoRun;
    }
    for (const auto& r : *records)
        std::printf("%s\n", (opts.json ? historyRecordJson(r) : historyRecordText(r)).c_str());
    return 0;
}

// Everything one process needs for its update runs, single or station.
class UpdateProgram {
public:
    UpdateProgram(const TerminalOptions& opts)
        : m_opts(opts), m_out(stdout), m_err(stderr), m_view(m_out, m_err, stdin, {opts.verifyRetries, opts.checkRetries}),
          m_dlg(&m_view), m_progress(m_err)
    {
        m_view.setDialog(&m_dlg);
        g_pMainDlg = &m_dlg;
        theApp().SetMessageBoxHost(&m_view);
        if (opts.progressJson) setRunObserver(&m_progress);
        SetDiscoverySerial(opts.serial);
        if (::pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) m_wakePipe[0] = m_wakePipe[1] = -1;
    }
    ~UpdateProgram()
    {
        setRunObserver(nullptr);
        theApp().SetMessageBoxHost(nullptr);
        for (const int fd : m_wakePipe)
            if (fd >= 0) ::close(fd);
    }
    UpdateProgram(const UpdateProgram&) = delete;
    UpdateProgram& operator=(const UpdateProgram&) = delete;

    int run()
    {
        openHistory();
        SignalWatch signals([this](int signal) { onInterrupt(signal); });
        if (!m_dlg.OnInitDialog()) {
            summarize();
            return exitStatusOf(m_dlg.m_lastOutcome);
        }
        m_err.write(vlx::toUtf8(m_view.title()) + "\n");
        if (!checkImage()) return kExitNoRun;
        return m_opts.station ? runStation() : runSingle();
    }

private:
    void openHistory()
    {
        if (m_opts.noHistory) return;
        const std::string path = m_opts.historyPath.empty() ? defaultHistoryPath() : m_opts.historyPath;
        std::string error;
        m_history = RunHistory::open(path, error);
        if (!m_history) {
            reportHistoryError(error);
            m_historyOpenError = m_historyError;
        }
    }

    void reportHistoryError(const std::string& error)
    {
        m_historyError = error;
        m_err.write("vlx730-update: the run is not recorded: " + error + "\n");
    }

    // Size and SHA-256 of the image before any device traffic; with --expect-sha256 a
    // different image is refused. An unreadable image is left to the run, which reports it.
    bool checkImage()
    {
        const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), m_dlg.m_strFirmFile));
        const auto digest = digestOfFile(path);
        if (!digest) {
            if (!m_opts.expectSha256.empty()) {
                m_err.write("vlx730-update: cannot read the image " + path + " to check its SHA-256\n");
                return false;
            }
            return true;
        }
        m_image = *digest;
        m_err.write("vlx730-update: image " + path + ": " + std::to_string(digest->size) + " bytes, SHA-256 " +
                    digest->sha256 + "\n");
        LogLineF("Image %s size=%lld sha256=%s", path.c_str(), static_cast<long long>(digest->size),
                 digest->sha256.c_str());
        if (m_opts.progressJson) m_progress.onImage(digest->size, digest->sha256);
        if (!m_opts.expectSha256.empty() && digest->sha256 != m_opts.expectSha256) {
            m_err.write("vlx730-update: the image " + path + " is not the expected one (SHA-256 " + digest->sha256 +
                        ", expected " + m_opts.expectSha256 + "); nothing was sent\n");
            LogLineF("Image refused: SHA-256 differs from the expected one");
            return false;
        }
        return true;
    }

    // One press of the update button, recorded in the history.
    RunOutcome updateOnce()
    {
        // Each unit of a station starts from nothing: no advisory, no serial number read.
        m_view.clearBoxTexts();
        m_historyError = m_historyOpenError;
        m_dlg.m_lastAdvisory.reset();
        m_dlg.m_dwSerial.store(0);
        const int64_t startedMs = vlx::clock().wallMs();
        const uint64_t startTick = vlx::clock().tickMs();
        m_dlg.OnBnClickedUpdate();
        m_view.runPosted();
        m_lastDurationMs = static_cast<int64_t>(vlx::clock().tickMs() - startTick);
        record(startedMs);
        const RunOutcome outcome = m_dlg.m_lastOutcome;
        if (m_opts.progressJson) {
            const auto status = m_dlg.m_lastDiscovery && *m_dlg.m_lastDiscovery > 0
                                    ? std::optional<int32_t>(g_nUpdateStatus.load())
                                    : std::nullopt;
            m_progress.onResult(exitStatusOf(outcome), outcomeName(outcome), m_dlg.m_lastUnitIdentity, status);
        }
        return outcome;
    }

    void record(int64_t startedMs)
    {
        if (!m_history) return;
        RunRecord r;
        r.startedUtc = formatUtcMs(startedMs);
        r.durationMs = m_lastDurationMs;
        r.serial = m_dlg.m_lastUnitIdentity;
        r.port = m_dlg.m_lastDiscovery.value_or(Discovery::NoUnit);
        r.controlVersion = vlx::toUtf8(m_dlg.m_strVersion);
        r.imageSize = m_image.size;
        r.imageSha256 = m_image.sha256;
        if (r.port > 0) r.status = g_nUpdateStatus.load();
        r.advisory = m_dlg.m_lastAdvisory;
        r.host = hostName();
        std::string error;
        if (!m_history->append(r, error)) reportHistoryError(error);
    }

    int runSingle()
    {
        const RunOutcome outcome = updateOnce();
        summarize();
        return exitStatusOf(outcome);
    }

    int runStation()
    {
        UnitWatch watch;
        if (!watch.ok() || m_wakePipe[0] < 0) {
            m_err.write("vlx730-update: --station cannot watch for units (no udev monitor)\n");
            return kExitNoRun;
        }
        m_inStation.store(true);
        for (;;) {
            m_err.write("vlx730-update: waiting for a unit\n");
            if (m_opts.progressJson) m_progress.onStationWaiting();
            if (watch.waitUntil([this] { return unitAttached(m_opts.serial); }, m_wakePipe[0]) !=
                UnitWatch::Wake::Ready)
                break;
            const RunOutcome outcome = updateOnce();
            summarize();
            if (outcome == RunOutcome::Confirmed || outcome == RunOutcome::NotConfirmed) {
                m_summary.add(outcome == RunOutcome::Confirmed, g_nUpdateStatus.load(), m_lastDurationMs);
                m_out.write("vlx730-update: unit " + m_dlg.m_lastUnitIdentity + ": " + outcomeName(outcome) +
                            " (status " + std::to_string(g_nUpdateStatus.load()) + ")\n");
            }
            if (m_stopRequested.load()) break;
            // Refused (several units, a busy unit): try again at the next device event.
            // Otherwise the next unit is the one plugged in after this one is taken away.
            bool eventSeen = false;
            const std::string identity = m_dlg.m_lastUnitIdentity;
            const auto ready = identity.empty() ? std::function<bool()>([&] { return std::exchange(eventSeen, true); })
                                                : std::function<bool()>([&] { return !identityAttached(identity); });
            if (!identity.empty()) m_err.write("vlx730-update: unplug unit " + identity + "\n");
            if (watch.waitUntil(ready, m_wakePipe[0]) != UnitWatch::Wake::Ready) break;
        }
        m_out.write(m_summary.table());
        return m_summary.allConfirmed() ? kExitConfirmed : kExitNotConfirmed;
    }

    // The --json line: control-file result, discovery, status and what was shown.
    void summarize()
    {
        if (!m_opts.json) return;
        TerminalReport report;
        report.control = m_dlg.m_lastControlResult.value_or(-1);
        report.port = m_dlg.m_lastDiscovery;
        if (m_dlg.m_lastDiscovery) report.status = g_nUpdateStatus.load();
        report.serial = m_dlg.m_dwSerial.load();
        report.advisory = m_dlg.m_lastAdvisory;
        report.boxes = m_view.boxTexts();
        report.area = m_view.messageText();
        report.historyError = m_historyError;
        m_out.write(FormatTerminalReport(report) + "\n");
    }

    // Interrupts during a run warn first; a second one in time ends the process on the
    // spot. The worker is left where it is: ending the process closes the unit's port and
    // drops the run lock, and the unit keeps whatever part of the image it received.
    // A station stops after the current unit, or at once while it waits.
    void onInterrupt(int signal)
    {
        const bool inRun = m_view.runInProgress();
        switch (m_policy.onInterrupt(inRun)) {
        case InterruptAction::ExitNow:
            if (!m_inStation.load()) SignalWatch::dieOf(signal);
            m_stopRequested.store(true);
            if (m_wakePipe[1] >= 0) (void)!::write(m_wakePipe[1], "x", 1);
            return;
        case InterruptAction::Warn:
            m_stopRequested.store(true);
            m_view.printNotice(
                "vlx730-update: the update is in progress; stopping now leaves the unit without working "
                "firmware. Interrupt again within 5 s to abort anyway.");
            return;
        case InterruptAction::Abort:
            LogLineF("Update aborted by the user (status=%d)", g_nUpdateStatus.load());
            m_view.printNotice("vlx730-update: update aborted; the unit may hold an incomplete firmware image. "
                               "Run the update again.");
            summarize();
            if (m_inStation.load()) m_out.write(m_summary.table());
            std::_Exit(kExitAborted);
        }
    }

    const TerminalOptions& m_opts;
    GuardedOutput m_out;
    GuardedOutput m_err;
    TerminalView m_view;
    CVLX730NANEFirmUpdateDlg m_dlg;
    JsonProgress m_progress;
    InterruptPolicy m_policy;
    std::unique_ptr<RunHistory> m_history;
    std::optional<std::string> m_historyError;       // of the current run
    std::optional<std::string> m_historyOpenError;   // the history could not be opened at all
    ImageDigest m_image;
    int64_t m_lastDurationMs = 0;
    StationSummary m_summary;
    std::atomic<bool> m_inStation{false};
    std::atomic<bool> m_stopRequested{false};
    int m_wakePipe[2] = {-1, -1};
};
} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto opts = ParseTerminalOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!opts) return vlx::reportUsageError("vlx730-update", error);
    if (opts->help) {
        std::fputs(terminalUsage().c_str(), stdout);
        return 0;
    }
    if (opts->version) return vlx::printVersion("vlx730-update");
    if (opts->historyCommand) return listHistory(*opts);
    if (!opts->packageDir.empty()) vlx::setModuleDirOverride(vlx::fromUtf8(absolutePath(opts->packageDir)));

    const auto scaledClock = clockFromEnvironment();
    if (scaledClock) vlx::setClock(scaledClock.get());
    int exitCode = kExitNoRun;
    {
        UpdateProgram program(*opts);
        exitCode = program.run();
    }
    vlx::setClock(nullptr);
    return exitCode;
}
