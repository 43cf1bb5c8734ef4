#include "ui/station/StationSession.h"

#include "ui/station/StationTexts.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/LoginUser.h"
#include "platform/Text.h"
#include "station/GangRelease.h"
#include "station/HistoryServerSetting.h"
#include "station/PlantHistory.h"
#include "station/PortSlots.h"
#include "station/StationHistoryPlan.h"
#include "station/StationWorkerArgs.h"

#include <QMetaObject>

#include <picojson.h>

#include <csignal>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>

namespace {

using stationui::trf;

std::unique_ptr<SlotBoard> makeBoard(int tiles, const StationConfig& config, std::vector<std::string>& warnings,
                                     GangDisplay* next)
{
    return std::make_unique<SlotBoard>(PortSlots(slotNamesOf(config, warnings)), tiles, next);
}

} // namespace

void handPackageToWorkers(GangSettings& settings, const StationPackage& package, int imageFd, const StationOptions& opts)
{
    GangImage image;
    image.folder = package.folder;
    image.imageFd = imageFd;
    image.imagePath = package.imagePath;
    image.imageStamp = package.stamp;
    image.sha256 = package.digest.sha256;
    // Each worker records the release whose image it sends.
    image.releaseId = package.releaseId;
    image.deadlineMs = longestLegalRunMs(package.digest.size, opts.verifyRetries, opts.checkRetries);
    image.recordTemplate.controlVersion = package.version;
    image.recordTemplate.imageSize = package.digest.size;
    image.recordTemplate.imageSha256 = package.digest.sha256;
    if (package.trust.signedPackage) image.recordTemplate.signerKeyId = package.trust.signerKeyId;
    image.recordTemplate.host = vlx::hostName();
    if (package.releaseId > 0) image.recordTemplate.releaseId = package.releaseId;
    handToNewWorkers(settings, image);
}

std::string ownFolder()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<size_t>(n));
    const auto slash = self.find_last_of('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string stationWorkerProgram(const StationOptions& opts)
{
    if (!opts.workerProgram.empty()) return opts.workerProgram;
    const std::string beside = ownFolder() + "/vlx730-update";
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    // A build tree keeps the programs in folders of their own: the one on PATH then.
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/vlx730-update";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return beside;
}

StationSession::StationSession(StationOptions opts, StationConfig config, QObject* parent)
    : QObject(parent), m_opts(std::move(opts)), m_config(std::move(config))
{
    // The ports' numbers are taken once and kept while the program runs, across packages.
    std::vector<std::string> warnings = m_config.warnings;
    m_board = makeBoard(m_opts.gang, m_config, warnings, this);
    m_board->onTileChanged = [this](const Tile& tile) {
        Tile copy = tile;
        post([this, copy] {
            if (onTile) onTile(copy);
        });
    };
    for (const auto& w : warnings) post([this, w] {
            if (onNotice) onNotice(w);
        });
}

StationSession::~StationSession()
{
    if (m_gang) {
        // The window is gone: its units' runs are cut, as a gang station's end cuts them.
        m_gang->interrupt(SIGINT);
        m_gang->abortRunning();
    }
    if (m_thread.joinable()) m_thread.join();
    m_gang.reset();
    // After the supervisor, which asks it before workers start.
    m_follower.reset();
    if (m_imageFd >= 0) ::close(m_imageFd);
    if (m_programFd >= 0) ::close(m_programFd);
}

void StationSession::post(std::function<void()> f)
{
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

bool StationSession::openHistory(std::string& error)
{
    std::vector<std::string> warnings;
    const StationHistoryPlan plan = planStationHistory(sharedStationOptions(m_opts), m_config, warnings);
    for (const auto& w : warnings) post([this, w] {
            if (onNotice) onNotice(w);
        });
    if (!plan.problem.empty()) {
        error = trf("the history server set by %s is %s", plan.settingSource, plan.problem);
        return false;
    }
    if (plan.path.empty()) {
        m_historyTarget = trf("no history is recorded");
        return true;
    }
    m_historyPath = plan.path;
    std::string why;
    m_history = RunHistory::open(plan.path, why);
    if (!m_history) post([this, why] {
            if (onNotice) onNotice(trf("the runs are not recorded: %s", why));
        });
    if (plan.connection.empty()) {
        m_historyTarget = trf("history %s, no plant server", plan.path);
        return true;
    }
    m_historyTarget = trf("history %s, plant server %s", plan.path, describeServer(plan.connection));
    if (m_history) m_forwarder = stationForwarder(*m_history, plan.connection);
    return true;
}

bool StationSession::start(const StationPackage& package, std::string& error)
{
    if (!m_watch) {
        m_watch = std::make_unique<UnitWatch>();
        if (!m_watch->ok()) {
            m_watch.reset();
            error = trf("cannot watch for units (no udev monitor)");
            return false;
        }
        m_units = std::make_unique<UdevGangUnits>(*m_watch);
    }
    std::string why;
    const int image = sealImage(package.image, why);
    if (image < 0) {
        error = trf("cannot hand the image to the workers (%s); the station does not start", why);
        return false;
    }
    if (m_imageFd >= 0) ::close(m_imageFd);
    m_imageFd = image;
    GangSettings settings;
    settings.slots = m_opts.gang;
    settings.program = stationWorkerProgram(m_opts);
    if (m_programFd < 0) m_programFd = ::open(settings.program.c_str(), O_RDONLY | O_CLOEXEC);
    settings.programFd = m_programFd;
    settings.workerArgs = stationWorkerArgs(sharedStationOptions(m_opts));
    if (m_forwarder) settings.forwardHistory = [this] { return forward(); };
    // The package: its folder, its image sealed and the digest a worker's image must have.
    handPackageToWorkers(settings, package, m_imageFd, m_opts);
    if (m_follower) settings.beforeWorkers = [this](GangSettings& s) { return releaseBeforeWorkers(s); };
    settings.slotOf = [this](const UnitWatch::Unit& unit) { return m_board->slotOf(unit); };
    m_gang = std::make_unique<GangSupervisor>(std::move(settings), *m_units, *m_board, m_history.get());
    GangSupervisor* gang = m_gang.get();
    m_thread = std::thread([this, gang] {
        if (!gang->run()) notice(trf("the station cannot wait for its units and workers"));
        post([this] { supervisorEnded(); });
    });
    return true;
}

void StationSession::recordRefusal(const PackageRefusal& refusal)
{
    if (!m_history || refusal.reason.empty()) return;
    RunRecord r;
    r.startedUtc = formatUtcMs(vlx::clock().wallMs());
    r.controlVersion = refusal.version;
    r.imageSize = refusal.imageSize;
    r.imageSha256 = refusal.imageSha256;
    r.host = vlx::hostName();
    r.outcome = "refused";
    r.refusal = refusal.reason;
    if (refusal.releaseId > 0) r.releaseId = refusal.releaseId;
    std::string error;
    if (!m_history->append(r, error)) {
        notice(trf("the refusal of the package is not recorded: %s", error));
        return;
    }
    // The forwarder belongs to the supervisor's thread while one runs.
    if (m_forwarder && !m_gang) forward();
}

bool StationSession::changePackage(const StationPackage& package)
{
    if (busy()) return false;
    if (!m_gang) {
        std::string error;
        if (!start(package, error)) {
            if (onNotice) onNotice(error);
            return false;
        }
        return true;
    }
    m_pending = package;
    m_gang->stopTakingUnits();
    return true;
}

void StationSession::stopAfterRunningUnits()
{
    m_ending = true;
    m_pending.reset();
    if (m_gang) m_gang->stopTakingUnits(trf("no new unit is taken; the station ends once the running units have finished"));
    else if (onEnded) post([this] { onEnded(); });
}

void StationSession::interrupt(int signal)
{
    m_ending = true;
    m_pending.reset();
    if (m_gang) m_gang->interrupt(signal, trf("interrupted: no new unit is taken; the station ends once the running "
                                                  "units have finished"));
    else if (onEnded) post([this] { onEnded(); });
}

void StationSession::cutRunningUnits()
{
    if (!m_gang) return;
    m_pending.reset();
    m_gang->abortRunning(trf("the running units' runs are cut"));
}

void StationSession::supervisorEnded()
{
    if (m_thread.joinable()) m_thread.join();
    if (m_gang) {
        const RunTally t = m_gang->summary().tally();
        m_tally.units += t.units;
        m_tally.failed += t.failed;
        m_tally.refusals += t.refusals;
        m_tally.aborted = m_tally.aborted || t.aborted;
    }
    m_gang.reset();
    if (m_pending) {
        const StationPackage next = std::move(*m_pending);
        m_pending.reset();
        std::string error;
        if (start(next, error)) return;
        if (onNotice) onNotice(error);
    }
    if (onEnded) onEnded();
}

void StationSession::slotFinished(const GangSlot& slot)
{
    (void)slot;
    StationSummary& summary = m_gang->summary();
    StationCounters c;
    c.units = summary.units();
    c.passed = summary.confirmed();
    c.failed = c.units - c.passed;
    c.refused = summary.refusals();
    picojson::value v;
    if (picojson::parse(v, summary.json()).empty() && v.is<picojson::object>()) {
        const auto& o = v.get<picojson::object>();
        if (const auto it = o.find("mean_ms"); it != o.end() && it->second.is<double>())
            c.meanMs = static_cast<int64_t>(it->second.get<double>());
    }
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

// On the supervisor's thread: sends what waits for the plant's server and tells the window
// how much still waits, and why, once per new failure.
bool StationSession::forward()
{
    const HistoryForwarder::Result result = m_forwarder->forwardPending(kStationForwardBudgetMs);
    if (result.newFailure && result.spooledWhy && *result.spooledWhy != m_forwardFailureShown) {
        m_forwardFailureShown = *result.spooledWhy;
        notice(trf("records stay in the local history until the history server takes them: %s", *result.spooledWhy));
    }
    if (result.sent > 0 && !result.spooledWhy) m_forwardFailureShown.clear();
    const int64_t waiting = result.unsent;
    post([this, waiting] {
        if (onSpool) onSpool(waiting);
    });
    return m_forwarder->hasUnsent();
}
