// The part of UpdateProgram that runs a station: unit after unit in this process, or a gang
// of worker processes, one per unit, under a supervisor.
#include "ui/terminal/UpdateProgram.h"

#include "ui/terminal/ProgramLine.h"

#include "app/Discovery.h"
#include "platform/Clock.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "platform/SerialText.h"
#include "station/EarlierRun.h"
#include "station/HistoryServerSetting.h"
#include "station/InterruptNotice.h"
#include "station/PlantHistory.h"
#include "station/UnitWatch.h"
#include "station/WorkerWords.h"
#include "ui/terminal/GangView.h"
#include "ui/terminal/RecordedSession.h"

#include <filesystem>
#include <set>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// A refused discovery, or a unit udev is still setting up, is looked at again this often.
constexpr int kLookAgainMs = 1000;
// The time a waiting station spends forwarding to the plant's server at each look.
constexpr int kForwardWhileWaitingMs = 1000;

// The serial numbers of the units plugged in now, for people: "00000A01, 00000A02".
std::string pluggedSerials(const UnitWatch& watch)
{
    std::string list;
    for (const auto& unit : watch.attachedUnits().value_or(std::vector<UnitWatch::Unit>{}))
        list += (list.empty() ? "" : ", ") + (unit.serial.empty() ? unit.identity : unit.serial);
    return list;
}

// This program's own file, which a gang station starts for each unit.
std::string ownProgram()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    return std::string(path, static_cast<size_t>(n));
}

} // namespace

// Unit after unit, each plugging updated exactly once (see PluggingRule.h).
int UpdateProgram::runStation()
{
    UnitWatch watch;
    if (!watch.ok() || !m_wake.ok()) {
        m_err.write(programLine("--station cannot watch for units (no udev monitor)"));
        summarize(reasonName(WorkerReason::NoUdevMonitor));
        return kExitRefused;
    }
    m_inStation.store(true);
    m_stationStartTick = vlx::clock().tickMs();
    m_holdRefusals = true;
    bool waitingAnnounced = false;
    std::set<std::string> unplugAnnounced;

    const auto readiness = [&](bool first) -> UnitWatch::Readiness {
        const auto changes = m_pluggings.refresh(identityAttached, vlx::clock().tickMs());
        for (const auto& identity : changes.cameBack)
            m_err.write(programLine("unit %s came back by itself after its run; it is not updated again until it "
                                    "is pulled out and plugged in again",
                                    identity));
        for (const auto& identity : changes.released) unplugAnnounced.erase(identity);
        const auto held = m_pluggings.pluggedHeld();
        if (!held.empty()) {
            for (const auto& identity : held)
                if (unplugAnnounced.insert(identity).second) m_err.write(programLine("unplug unit %s", identity));
            return {false, false};
        }
        // A paused or withdrawn release starts no unit; the station looks again every second.
        if (m_follower && !followReleaseBetweenUnits()) return {false, true};
        // Said once the last unit is asked to go, so that the operator reads the two in the
        // order they happen.
        if (!waitingAnnounced) {
            m_err.write(programLine("waiting for a unit"));
            if (m_opts.progressJson) m_progress.onStationWaiting();
            waitingAnnounced = true;
        }
        // A refused discovery is tried again after the next device event or soon, not at once.
        if (m_lastRefusal && first) return {false, true};
        switch (watch.unitPresence(m_opts.serial)) {
        case UnitWatch::Presence::Ready: return {!holdUnitsUpdatedBefore(watch, unplugAnnounced), false};
        case UnitWatch::Presence::NotSetUp: return {false, true};
        case UnitWatch::Presence::None: break;
        }
        return {false, m_lastRefusal.has_value()};
    };

    // While records wait for the plant's server, the station looks again every second and
    // forwards them (the back-off after a failure keeps that cheap).
    const auto readinessAndForwarding = [&](bool first) {
        UnitWatch::Readiness r = readiness(first);
        if (r.ready || !m_forwarding || !m_forwarding->hasUnsent()) return r;
        forwardHistory(kForwardWhileWaitingMs);
        r.askAgainSoon = r.askAgainSoon || m_forwarding->hasUnsent();
        return r;
    };

    while (!m_stopRequested.load()) {
        if (watch.waitUntil(readinessAndForwarding, m_wake.fd(), kLookAgainMs, m_follower ? &m_releaseChanged : nullptr) !=
            UnitWatch::Wake::Ready)
            break;
        if (m_stopRequested.load()) break;
        noticeImageChange();
        const std::optional<int32_t> refusedBefore = m_lastRefusal;
        const RunOutcome outcome = recordedUpdateOnce();
        // The box asks for one unit; the station names the ones it found, once per refusal.
        if (outcome == RunOutcome::Refused && m_lastRefusal == Discovery::SeveralUnits &&
            refusedBefore != m_lastRefusal)
            m_err.write(programLine("several units are plugged in: %s", pluggedSerials(watch)));
        if (outcome == RunOutcome::Refused) {
            // A unit the version rule refused waits to be pulled out; then the next one is awaited.
            if (m_dlg.m_lastVersionCheck.refusal) waitingAnnounced = false;
            continue;
        }
        if (outcome != RunOutcome::Confirmed && outcome != RunOutcome::NotConfirmed) break;
        const std::string identity = m_dlg.m_lastUnitIdentity;
        m_pluggings.runEnded(identity, identityAttached(identity), vlx::clock().tickMs());
        waitingAnnounced = false;
    }
    endStation(true);
    return m_summary.exitStatus();
}

RunOutcome UpdateProgram::recordedUpdateOnce()
{
    if (m_opts.recordPath.empty()) return updateOnce();
    std::string why;
    auto session = RecordedSession::start(m_opts.recordPath, "update", m_opts.recordImage, why);
    if (!session) m_err.write(programLine("--record: cannot write the recording: %s", why));
    const std::optional<int32_t> refusedBefore = m_lastRefusal;
    const RunOutcome outcome = updateOnce();
    if (!session) return outcome;
    // A refusal repeated while the same units stay plugged in is not reported, nor kept.
    if (outcome == RunOutcome::Refused && !m_dlg.m_lastVersionCheck.refusal && refusedBefore &&
        refusedBefore == m_lastRefusal) {
        session->discard();
        return outcome;
    }
    const RunRecord record = lastRunRecord();
    session->notePackage(m_dlg.m_packageCheck, vlx::toUtf8(vlx::moduleDir()));
    session->noteRun(record, exitStatusOf(tallyOf(outcome)));
    if (!session->finish(record.serial))
        m_err.write(programLine("--record: the recording %s is incomplete: it could not be written", session->path()));
    return outcome;
}

void UpdateProgram::endStation(bool countWaiting)
{
    m_summary.setElapsedMs(static_cast<int64_t>(vlx::clock().tickMs() - m_stationStartTick));
    m_out.write(m_summary.table());
    // Records the history never took (locked or full until the end) go with the process.
    if (m_recorder && countWaiting) m_recorder->writeKept();
    if (const size_t unwritten = m_recorder ? m_recorder->unwrittenCount() : 0; unwritten > 0)
        m_err.write(programLine("%s records of this station could not be written to the history and are lost when it "
                                "ends: %s",
                                std::to_string(unwritten), m_recorder->unwrittenWhy()));
    if (countWaiting) reportWaitingRecords();
    if (!m_opts.json) return;
    std::optional<std::string> history;
    {
        std::lock_guard lock(m_noteMutex);
        history = m_spooledNote;
    }
    m_out.write(m_summary.json(history) + "\n");
}

// A station started after one that was killed outright does not update again a unit that
// was already updated in the plugging still in place (see EarlierRun.h); such a unit waits
// to be pulled out, as after a run of this station. True when one is held back now.
bool UpdateProgram::holdUnitsUpdatedBefore(UnitWatch& watch, std::set<std::string>& unplugAnnounced)
{
    if (!m_history || !m_image) return false;
    const auto units = watch.attachedUnits();
    if (!units) return false;
    const auto wanted = m_opts.serial.empty() ? std::nullopt : vlx::parseHexSerial(m_opts.serial);
    bool held = false;
    for (const auto& unit : *units) {
        if (wanted && vlx::parseHexSerial(unit.identity) != wanted) continue;
        if (!unit.ready || m_pluggings.held(unit.identity) || m_pluggings.runsOf(unit.identity) > 0) continue;
        const auto last = earlierRunOfPlugging(*m_history, unit, m_image->sha256);
        if (!last) continue;
        m_pluggings.holdUntilUnplugged(unit.identity);
        unplugAnnounced.insert(unit.identity);
        m_err.write(programLine("unit %s was already updated with this image while plugged in as it is now (run %s, "
                                "%s, started %s); it is not updated again until it is pulled out and plugged in again",
                                unit.identity, last->id, last->outcome, last->startedUtc));
        held = true;
    }
    return held;
}

// Every plugged unit at once, up to --gang N, each run in a worker process of this program
// (see StationCore.h).
int UpdateProgram::runGang()
{
    StationCore core(gangSettings(), nullptr);
    std::string error;
    switch (core.start(gangImage(), error)) {
    case StationCore::StartFailure::None: break;
    case StationCore::StartFailure::NoUnitWatch:
        m_err.write(programLine("--station cannot watch for units (no udev monitor)"));
        summarize(reasonName(WorkerReason::NoUdevMonitor));
        return kExitRefused;
    case StationCore::StartFailure::ImageNotHeld:
        m_err.write(shownProgramLine(error));
        summarize(reasonName(WorkerReason::ImageNotHeld));
        return kExitRefused;
    }
    if (!core.programNotHeld().empty())
        m_err.write(programLine("cannot hold this program open (%s); the workers run %s as it is on disk",
                                core.programNotHeld(), ownProgram()));

    GangView::Mode mode;
    // With --json too: the summary object follows the last picture on stdout.
    mode.live = ::isatty(STDOUT_FILENO);
    mode.forwardEvents = m_opts.progressJson;
    if (winsize ws{}; mode.live && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) mode.width = ws.ws_col;
    // Slots by the port a unit sits in, numbered as the station window numbers them.
    for (const auto& warning : core.configWarnings()) m_err.write("vlx730-update: " + warning + "\n");
    GangView view(m_out, m_err, m_opts.gang, mode, &core.board());
    core.showOn(view);
    m_gangView = &view;
    m_err.write(programLine("gang station: up to %s units at once", std::to_string(m_opts.gang)));
    m_core.store(&core);
    const bool ran = core.run();
    m_core.store(nullptr);
    m_gangView = nullptr;
    view.close();
    if (!ran) m_err.write(programLine("the gang station cannot wait for its units and workers"));
    m_out.write(core.summary().table());
    reportWaitingRecords();
    if (m_opts.json) {
        std::optional<std::string> history;
        {
            std::lock_guard lock(m_noteMutex);
            history = m_spooledNote;
        }
        m_out.write(core.summary().json(history) + "\n");
    }
    return ran ? core.summary().exitStatus() : kExitRefused;
}

StationCoreSettings UpdateProgram::gangSettings()
{
    StationCoreSettings settings;
    settings.options = sharedStationOptions(m_opts);
    setLotLabels(settings.options, m_lot);
    settings.slots = m_opts.gang;
    // The workers are told the folder whatever their working folder.
    if (!m_opts.recordPath.empty()) settings.recordFolder = std::filesystem::absolute(m_opts.recordPath).string();
    settings.config = &m_config;
    // The workers run this very program, not what its file holds after an upgrade.
    settings.program = ownProgram();
    settings.programFile = "/proc/self/exe";
    settings.history = m_history.get();
    settings.forwarding = m_forwarding.get();
    settings.follower = m_follower.get();
    settings.releases = &m_releases;
    settings.checkRelease = [this](const ReleaseFollower::Standing& standing) -> std::optional<StationImage> {
        if (!loadRelease(standing)) return std::nullopt;
        StationImage image = gangImage();
        // The release is taken once its image is sealed; its workers record it from then on.
        image.releaseId = standing.releaseId;
        image.recordTemplate.releaseId = standing.releaseId;
        image.title = standing.files->product;
        image.version = standing.files->version;
        return image;
    };
    settings.forwarded = [this](const StationForwarding::Step& step) { setSpooledNote(step.spooledNote); };
    return settings;
}

StationImage UpdateProgram::gangImage() const
{
    StationImage image;
    image.folder = vlx::toUtf8(GetModuleDir());
    image.held = m_dlg.FirmwareImage();
    image.imagePath = vlx::toUtf8(vlx::joinPath(GetModuleDir(), m_dlg.m_strFirmFile));
    image.stamp = m_imageStamp;
    if (m_image) image.digest = *m_image;
    // Each worker records the release whose image it sends.
    image.releaseId = m_follower ? m_releases.releaseId() : 0;
    image.version = vlx::toUtf8(m_dlg.m_strVersion);
    image.recordTemplate = pressRecord(0);
    return image;
}

// A gang station's interrupts follow the station's rule: no new run starts, and the
// workers are told as the operator told the station, so each decides as a station's run
// does (a first interrupt during a transfer warns, a second one within 5 s aborts, a run
// past its transfer finishes). The notice is shown by the supervisor's thread, above the
// slot lines, where the next redraw leaves it.
void UpdateProgram::onGangSignal(StationCore& gang, int signal)
{
    if (GangView* view = m_gangView.load(); signal == SIGINT && view) view->interrupted();
    std::string notice;
    switch (m_policy.onInterrupt(gang.busy())) {
    case InterruptAction::ExitNow: break;
    case InterruptAction::Warn:
        notice = firstGangInterruptNotice();
        break;
    case InterruptAction::Abort:
        // The workers are told to abort, not sent this interrupt again: the two could reach a
        // worker as one, which would only warn and go on.
        gang.abortRunning(withoutProgramName(vlx::Translate(
            "vlx730-update: aborting the running updates; their units may hold an incomplete firmware image. Run them "
            "again.")));
        return;
    }
    gang.interrupt(signal, withoutProgramName(std::move(notice)));
}

// The press's transfer has ended (its final status is set): what remains is the report
// and the settings check. Callable from any thread.
