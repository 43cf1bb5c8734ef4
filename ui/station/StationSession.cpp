/*
 * Runs the station core on a thread of its own and carries what happens there to the window. The
 * core's hooks and the GangDisplay methods copy what they need and hand it to post(), which queues
 * it for the window's thread, where the on... callbacks are called. openHistory comes before the
 * start, so that the core has its history when units run. A run ends with supervisorEnded, queued
 * as the thread's last act: it joins the thread, then either runs the core again or reports the
 * end through onEnded.
 */
#include "ui/station/StationSession.h"

#include "ui/station/StationTexts.h"
#include "ui/station/WorkerProgram.h"
#include "platform/Clock.h"
#include "platform/LoginUser.h"
#include "platform/UtcTime.h"
#include "station/InterruptNotice.h"
#include "station/StationHistoryPlan.h"
#include "station/WorkerWords.h"

#include <QMetaObject>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace {

using stationui::trf;

// The station window's texts are those of its own catalog context.
constexpr const char* kTextContext = "station";

} // namespace

std::string ownFolder()
{
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length. A
    // failure or an empty result falls back to the current folder.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    const auto slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

StationCounters countersSince(const StationCounters& now, const StationCounters& start)
{
    StationCounters c;
    c.units = now.units - start.units;
    c.passed = now.passed - start.passed;
    c.failed = now.failed - start.failed;
    c.refused = now.refused - start.refused;
    c.runs = now.runs - start.runs;
    // The mean of the runs since: their time together over their count.
    const int64_t ms = now.meanMs * now.runs - start.meanMs * start.runs;
    // For example, 10 runs with a mean of 50 ms now and 4 with a mean of 20 ms at the start give
    // 500 - 80 = 420 ms over 6 runs, so 70 ms. Without new runs the mean is 0, which also avoids a
    // division by zero.
    c.meanMs = c.runs > 0 ? ms / c.runs : 0;
    return c;
}

// coreSettings() runs while m_core is being made and reads m_opts and m_config, so both have to
// stay declared before m_core in the class. The notices below are queued, not delivered, so a
// window that sets onNotice right after construction still gets them.
StationSession::StationSession(StationOptions opts, StationConfig config, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)), m_config(std::move(config)), m_core(coreSettings(), this)
{
    m_core.board().onTileChanged = [this](const Tile& tile) {
        Tile copy = tile;
        post([this, copy] {
            if (onTile) onTile(copy);
        });
    };
    for (const auto& w : m_config.warnings) notice(w);
    for (const auto& w : m_core.configWarnings()) notice(w);
}

StationSession::~StationSession()
{
    // The window is gone: its units' runs are cut, as a gang station's end cuts them.
    if (m_core.interrupt(SIGINT, {})) m_core.abortRunning({});
    // The thread has to end before finish() and before the members it uses go. Its queued
    // supervisorEnded can no longer run, since Qt drops the events of a destroyed object, so the
    // core is finished here.
    if (m_thread.joinable()) m_thread.join();
    std::string error;
    m_core.finish(error);
    // After the supervisor, which asks it before workers start.
    m_follower.reset();
}

StationCoreSettings StationSession::coreSettings()
{
    StationCoreSettings settings;
    settings.options = sharedStationOptions(m_opts);
    settings.slots = m_opts.gang;
    // The core gets a pointer to the session's own configuration, which outlives it because
    // m_config is declared first.
    settings.config = &m_config;
    settings.program = findStationWorkerProgram(m_opts).program;
    settings.textContext = kTextContext;
    settings.forwarded = [this](const StationForwarding::Step& step) { forwarded(step); };
    settings.checkRelease = [this](const ReleaseFollower::Standing& standing) { return checkRelease(standing); };
    settings.alarmed = [this](const StationAlarm& alarm) {
        post([this, alarm] {
            if (onAlarm) onAlarm(alarm);
        });
    };
    // Needs a release already checked: m_releaseChecked is dereferenced without a test. It is
    // copied here, on the supervisor's thread, so that a later check cannot change what the window
    // is shown.
    settings.releaseTaken = [this](const StationImage&) {
        post([this, shown = *m_releaseChecked] {
            if (onPackage) onPackage(shown);
        });
    };
    return settings;
}

void StationSession::post(std::function<void()> f)
{
    // Queued even when called on the window's thread, so a callback never runs inside the call
    // that caused it, and posted events keep their order.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

bool StationSession::openHistory(std::string& error)
{
    std::vector<std::string> warnings;
    const StationHistoryPlan plan = planStationHistory(sharedStationOptions(m_opts), m_config, warnings);
    for (const auto& w : warnings) notice(w);
    if (!plan.problem.empty()) {
        error = stationHistoryProblem(plan, kTextContext);
        return false;
    }
    m_historyTarget = describeStationHistory(plan, kTextContext);
    if (plan.path.empty()) return true;
    m_historyPath = plan.path;
    std::string why;
    m_history = RunHistory::open(plan.path, why);
    m_core.useHistory(m_history.get(), nullptr);
    // A history that cannot be opened is no reason to stop: the station works on without records,
    // and forwarding, which reads from the history, is not made either. Only a problem in the plan
    // itself returns false.
    if (!m_history) notice(trf("the runs are not recorded: %s", why));
    if (plan.connection.empty()) return true;
    if (m_history) m_forwarding = std::make_unique<StationForwarding>(*m_history, plan.connection, kTextContext);
    m_core.useHistory(m_history.get(), m_forwarding.get());
    return true;
}

bool StationSession::start(const StationPackage& package, std::string& error)
{
    if (m_core.start(stationImageOf(package), error) != StationCore::StartFailure::None) return false;
    runCore();
    return true;
}

void StationSession::runCore()
{
    // Assigning to a std::thread that is still joinable ends the program, so an earlier run is
    // joined first.
    if (m_thread.joinable()) m_thread.join();
    m_thread = std::thread([this] {
        if (!m_core.run()) notice(trf("the station cannot wait for its units and workers"));
        post([this] { supervisorEnded(); });
    });
}

void StationSession::recordRefusal(const PackageRefusal& refusal)
{
    // An empty reason means nothing was filled in, as when releaseStationPackage finds the release
    // not ready; no record is made of that.
    if (!m_history || refusal.reason.empty()) return;
    RunRecord r;
    r.startedUtc = vlx::formatUtcMs(vlx::clock().wallMs());
    r.controlVersion = refusal.version;
    r.imageSize = refusal.imageSize;
    r.imageSha256 = refusal.imageSha256;
    r.host = vlx::hostName();
    r.outcome = outcomeName(WorkerOutcome::Refused);
    r.refusal = refusal.reason;
    if (refusal.releaseId > 0) r.releaseId = refusal.releaseId;
    markWithLot(r, m_core.lotLabels());
    std::string error;
    if (!m_history->append(r, error)) {
        notice(trf("the refusal of the package is not recorded: %s", error));
        return;
    }
    // The forwarding belongs to the supervisor's thread while one runs.
    if (!m_forwarding || m_core.active()) return;
    const StationForwarding::Step step = m_forwarding->forward(kStationForwardBudgetMs);
    for (const auto& line : step.notices) notice(line);
    forwarded(step);
}

bool StationSession::changePackage(const StationPackage& package)
{
    if (busy()) return false;
    // Read before the change, as it tells who has to run the new package: an idle core needs a
    // thread started here, a running supervisor already has one.
    const bool idle = !m_core.active();
    std::string error;
    if (!m_core.changePackage(stationImageOf(package), error)) {
        if (!error.empty() && onNotice) onNotice(error);
        return false;
    }
    if (idle) runCore();
    return true;
}

void StationSession::stopAfterRunningUnits()
{
    if (!m_core.stopAfterRunningUnits() && onEnded) post([this] { onEnded(); });
}

void StationSession::interrupt(int signal)
{
    // While units run, the first interrupt says what a second one does, in the terminal's
    // words; the workers' own rule decides whether a later one aborts, and their tiles say so.
    std::string notice;
    if (!busy()) notice = trf("interrupted: no new unit is taken; the station ends once the running units have finished");
    else if (!m_interruptWarned) notice = firstGangInterruptNotice();
    // Only an interrupt during a run uses up the warning. One while idle gets the first text and
    // leaves the flag alone; the next with units running gives the warning, and later ones during
    // runs pass an empty notice.
    m_interruptWarned = m_interruptWarned || busy();
    if (!m_core.interrupt(signal, std::move(notice)) && onEnded) post([this] { onEnded(); });
}

void StationSession::cutRunningUnits()
{
    m_core.abortRunning(trf("the running units' runs are cut"));
}

void StationSession::supervisorEnded()
{
    if (m_thread.joinable()) m_thread.join();
    std::string error;
    // True means the core has more to run, so it goes back on a new thread and onEnded is not
    // called.
    if (m_core.finish(error)) {
        runCore();
        return;
    }
    if (!error.empty() && onNotice) onNotice(error);
    if (onEnded) onEnded();
}

void StationSession::slotFinished(const GangSlot&)
{
    StationSummary& summary = m_core.summary();
    StationCounters c;
    c.units = summary.units();
    c.passed = summary.confirmed();
    // Every unit not confirmed counts as failed: 12 units with 10 confirmed give 2. The summary is
    // read here on the supervisor's thread, and only the copied numbers cross to the window.
    c.failed = c.units - c.passed;
    c.refused = summary.refusals();
    c.runs = summary.runs();
    c.meanMs = summary.meanMs().value_or(0);
    post([this, c] {
        if (onCounters) onCounters(c);
    });
}

void StationSession::notice(const std::string& text)
{
    post([this, text] {
        if (onNotice) onNotice(text);
    });
}

// Tells the window how much still waits for the plant's server (the core has shown why).
void StationSession::forwarded(const StationForwarding::Step& step)
{
    const int64_t waiting = step.unsent;
    post([this, waiting] {
        if (onSpool) onSpool(waiting);
    });
}
