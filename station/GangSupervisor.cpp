#include "station/GangSupervisor.h"

#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"
#include "platform/UtcTime.h"
#include "station/EarlierRun.h"
#include "station/RunFailure.h"

#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

using vlx::formatUtcMs;

namespace {
// A refused unit is tried again after this long, doubling up to the longest, so that a unit
// refused for good (no rights, its lock file unusable) does not start a process a second.
constexpr uint64_t kFirstRetryMs = 2'000;
constexpr uint64_t kLongestRetryMs = 60'000;
// While a worker runs, the supervisor looks at the clock this often (times on the screen,
// deadlines); a worker whose pipes have closed is reaped within this.
constexpr int kTickMs = 1000;
constexpr int kReapMs = 20;
// Device events come in bursts (a unit's restart removes and adds two ttys; several units
// restart together): the units are looked at once this long after the first of a burst.
constexpr uint64_t kSettleMs = 200;
constexpr int64_t kBlockSize = 4096;

template <typename... Args> std::string text(const char* format, const Args&... args)
{
    return vlx::TranslateFormat(format, args...);
}

// The last message box text of a worker's --json line: what the unit's run said to the user.
std::string lastBoxText(const WorkerReport& report)
{
    for (auto b = report.boxes.rbegin(); b != report.boxes.rend(); ++b)
        if (!b->empty()) return vlx::toUtf8(*b);
    return {};
}

std::string describeEnd(int waitStatus)
{
    if (WIFSIGNALED(waitStatus)) {
        const int sig = WTERMSIG(waitStatus);
        const char* name = sigabbrev_np(sig);
        return text("the worker was ended by signal %s before it reported a result",
                    name ? std::string("SIG") + name : std::to_string(sig));
    }
    return text("the worker exited with status %s without reporting a result",
                std::to_string(WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1));
}
} // namespace

int64_t longestLegalRunMs(int64_t imageSize, int verifyRetries, int checkRetries)
{
    const int64_t blocks = std::max<int64_t>(imageSize, 0) / kBlockSize + 2;
    constexpr int64_t kPerBlockMs = 2'500;        // 3 tries of up to 5 reads 0.1 s apart, and their pauses
    constexpr int64_t kFixedMs = 5'000 + 2'000 + 10'000 + 50'000;   // pause, restart, pause, read-back
    constexpr int64_t kPerVerifyRetryMs = 5'000;  // a repeated read-back waits 2 s
    constexpr int64_t kPerCheckMs = 60'000;       // the settings check on the command channel
    constexpr int64_t kSpareMs = 120'000;
    return kSpareMs + kFixedMs + blocks * kPerBlockMs + int64_t{std::max(verifyRetries, 0)} * kPerVerifyRetryMs +
           int64_t{std::max(checkRetries, 0) + 1} * kPerCheckMs;
}

GangSupervisor::GangSupervisor(GangSettings settings, GangUnits& units, GangDisplay& display, RunHistory* history)
    : m_settings(std::move(settings)), m_units(units), m_display(display), m_history(history)
{
    // Records a spool may hold from before are forwarded from the start.
    m_forwardDue = static_cast<bool>(m_settings.forwardHistory);
}

GangSupervisor::~GangSupervisor()
{
    m_workers.clear();   // kills and reaps any worker still running
}

void GangSupervisor::interrupt(int signal, std::string notice)
{
    if (signal != 0) m_stopAsked.store(true);
    {
        std::lock_guard lock(m_signalMutex);
        m_signals.emplace_back(signal, std::move(notice));
    }
    m_wake.wake();
}

void GangSupervisor::takeSignals()
{
    m_wake.drain();
    std::vector<std::pair<int, std::string>> signals;
    {
        std::lock_guard lock(m_signalMutex);
        signals.swap(m_signals);
    }
    for (const auto& [sig, notice] : signals) {
        if (!notice.empty()) m_display.notice(notice);
        if (sig == 0) continue;   // a notice only
        m_stopping = true;
        if (sig < 0) continue;   // stop taking units only
        for (auto& [slot, w] : m_workers) w.process->signal(sig);
    }
}

bool GangSupervisor::run()
{
    if (!m_wake.ok()) return false;
    m_startMs = m_lastTickMs = vlx::clock().tickMs();
    for (;;) {
        takeSignals();
        const uint64_t now = vlx::clock().tickMs();
        for (auto it = m_workers.begin(); it != m_workers.end();) {
            Worker& w = it->second;
            // Only the workers whose pipes poll() named are read: with many units running, a
            // read of every worker at every wake would cost more than the events themselves.
            if (w.outputWaiting) {
                w.outputWaiting = false;
                readWorker(w);
            }
            if (!w.killedForDeadline && now - w.slot.startedMs > static_cast<uint64_t>(m_settings.deadlineMs)) {
                w.killedForDeadline = true;
                w.process->signal(SIGKILL);
            }
            std::optional<int> status;
            if (w.process->outputEnded() || w.killedForDeadline) status = w.process->reap();
            if (status) {
                finishWorker(w, *status, now);
                m_lookAtUnits = true;
                m_forwardDue = true;
                it = m_workers.erase(it);
                m_running.store(static_cast<int>(m_workers.size()));
            } else {
                ++it;
            }
        }
        // A scan of the USB devices costs more than everything else the supervisor does, so
        // the units are looked at, in one scan, only when something may have changed: a
        // device event, a slot freed, a refused unit's time come.
        for (const auto& [identity, retry] : m_retries) m_lookAtUnits |= now >= retry.notBeforeMs;
        if (m_heldSinceMs && now - *m_heldSinceMs >= static_cast<uint64_t>(kTickMs)) m_lookAtUnits = true;
        if (m_eventSinceMs && now - *m_eventSinceMs >= kSettleMs) {
            m_eventSinceMs.reset();
            m_lookAtUnits = true;
        }
        if (m_lookAtUnits) {
            m_lookAtUnits = false;
            const auto units = m_units.attached();
            // Runs that ended since the last look: whether their unit is still plugged
            // decides when the plugging rule lets it go (unknown counts as plugged).
            for (const auto& identity : m_endedRuns)
                m_pluggings.runEnded(identity,
                                     !units || std::any_of(units->begin(), units->end(),
                                                           [&](const UnitWatch::Unit& u) { return u.identity == identity; }),
                                     now);
            m_endedRuns.clear();
            if (units) m_display.unitsAttached(*units);
            if (units) {
                refreshPluggings(*units, now);
                if (!m_stopping && !m_stopAsked.load()) startWorkers(*units, now);
            }
        }
        // After a run ended, and about once a second while records wait for the server.
        if (m_settings.forwardHistory && m_forwardDue && now - m_lastForwardMs >= static_cast<uint64_t>(kTickMs)) {
            m_lastForwardMs = now;
            m_forwardDue = m_settings.forwardHistory();
        }
        if (m_stopping && m_workers.empty()) break;
        if (!m_workers.empty() && now - m_lastTickMs >= static_cast<uint64_t>(kTickMs)) {
            m_lastTickMs = now;
            for (auto& [slot, w] : m_workers) w.slot.elapsedMs = static_cast<int64_t>(now - w.slot.startedMs);
            m_display.tick();
        }
        if (m_workers.empty() && !m_waitingAnnounced && !m_stopping) {
            m_display.notice(text("waiting for units"));
            m_waitingAnnounced = true;
        }

        std::vector<pollfd> fds;
        fds.push_back({m_wake.fd(), POLLIN, 0});
        if (m_units.eventFd() >= 0) fds.push_back({m_units.eventFd(), POLLIN, 0});
        const size_t firstWorkerFd = fds.size();
        std::vector<Worker*> fdWorkers;   // the worker of each descriptor from firstWorkerFd on
        for (auto& [slot, w] : m_workers) {
            for (const int fd : {w.process->outFd(), w.process->errFd()}) {
                if (fd < 0) continue;
                fds.push_back({fd, POLLIN, 0});
                fdWorkers.push_back(&w);
            }
        }
        if (vlx::clock().pollFds(fds.data(), fds.size(), pollTimeoutMs(now)) < 0 && errno != EINTR) return false;
        for (size_t i = firstWorkerFd; i < fds.size(); ++i)
            if (fds[i].revents) fdWorkers[i - firstWorkerFd]->outputWaiting = true;
        if (fds.size() > 1 && fds[1].fd == m_units.eventFd() && fds[1].revents) {
            m_units.drain();
            if (!m_eventSinceMs) m_eventSinceMs = vlx::clock().tickMs();
        }
    }
    m_summary.setElapsedMs(static_cast<int64_t>(vlx::clock().tickMs() - m_startMs));
    // The last runs' records, before the station ends.
    if (m_settings.forwardHistory && m_forwardDue) m_settings.forwardHistory();
    return true;
}

int GangSupervisor::pollTimeoutMs(uint64_t now) const
{
    int timeout = -1;
    const auto atMost = [&](int64_t ms) {
        const int bounded = static_cast<int>(std::clamp<int64_t>(ms, 0, kTickMs));
        timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
    };
    // The clocks on the screen move once a second, on the second, while a slot is busy.
    const int64_t untilTick = static_cast<int64_t>(m_lastTickMs + kTickMs) - static_cast<int64_t>(now);
    for (const auto& [slot, w] : m_workers) atMost(w.process->outputEnded() ? kReapMs : untilTick);
    if (m_forwardDue && m_settings.forwardHistory) atMost(kTickMs);
    if (m_eventSinceMs) atMost(static_cast<int64_t>(kSettleMs - std::min(kSettleMs, now - *m_eventSinceMs)) + 1);
    if (m_heldSinceMs && !m_stopping)
        atMost(static_cast<int64_t>(kTickMs - std::min<uint64_t>(kTickMs, now - *m_heldSinceMs)) + 1);
    // A refused unit that is still plugged is looked at again when its time comes.
    if (!m_stopping && static_cast<int>(m_workers.size()) < m_settings.slots)
        for (const auto& [identity, retry] : m_retries) atMost(static_cast<int64_t>(retry.notBeforeMs - std::min(retry.notBeforeMs, now)) + 1);
    return timeout;
}

void GangSupervisor::refreshPluggings(const std::vector<UnitWatch::Unit>& units, uint64_t now)
{
    std::set<std::string> attached;
    for (const auto& u : units) attached.insert(u.identity);
    const auto changes = m_pluggings.refresh([&](const std::string& id) { return attached.count(id) != 0; }, now);
    for (const auto& identity : changes.cameBack)
        m_display.notice(text("unit %s came back by itself after its run; it is not updated again until it is pulled "
                              "out and plugged in again",
                              identity));
    for (const auto& identity : changes.released) m_unplugAnnounced.erase(identity);
    for (const auto& identity : m_pluggings.pluggedHeld())
        if (m_unplugAnnounced.insert(identity).second) m_display.notice(text("unplug unit %s", identity));
}

void GangSupervisor::startWorkers(const std::vector<UnitWatch::Unit>& units, uint64_t now)
{
    if (static_cast<int>(m_workers.size()) >= m_settings.slots) return;
    m_heldSinceMs.reset();
    if (m_settings.beforeWorkers && !m_settings.beforeWorkers(m_settings)) {
        m_heldSinceMs = now;
        return;
    }
    std::set<std::string> running;
    for (const auto& [slot, w] : m_workers) running.insert(w.slot.identity);
    std::set<std::string> present;
    for (const auto& unit : units) {
        present.insert(unit.identity);
        if (!unit.ready) continue;
        if (running.count(unit.identity) || m_pluggings.held(unit.identity)) continue;
        if (const auto r = m_retries.find(unit.identity); r != m_retries.end() && now < r->second.notBeforeMs) continue;
        if (updatedBeforeThisStation(unit)) continue;
        if (unit.serial.empty()) {
            // Nothing can run on such a unit: it counts as refused, once.
            if (m_unusableAnnounced.insert(unit.identity).second) {
                m_display.notice(text("unit %s has no serial number of 8 hexadecimal digits; a gang station cannot "
                                      "name it to a worker",
                                      unit.identity));
                m_summary.addRefusal();
            }
            continue;
        }
        if (static_cast<int>(m_workers.size()) >= m_settings.slots) break;
        int slot = 1;
        if (m_settings.slotOf) slot = m_settings.slotOf(unit);
        else
            while (m_workers.count(slot)) ++slot;
        if (m_workers.count(slot)) continue;   // its port's slot is still busy with the unit before
        startWorker(unit, slot, now);
        running.insert(unit.identity);
        // A refused unit tried again: its next try is set when this one ends.
        if (const auto r = m_retries.find(unit.identity); r != m_retries.end())
            r->second.notBeforeMs = std::numeric_limits<uint64_t>::max();
    }
    // A refused unit that was pulled out starts afresh when it is plugged in again.
    for (auto it = m_retries.begin(); it != m_retries.end();)
        it = present.count(it->first) ? std::next(it) : m_retries.erase(it);
}

void GangSupervisor::startWorker(const UnitWatch::Unit& unit, int slot, uint64_t now)
{
    Worker w;
    w.slot.slot = slot;
    w.slot.identity = unit.identity;
    w.slot.serial = unit.serial;
    w.slot.attempt = m_pluggings.runsOf(unit.identity) + 1;
    w.slot.startedMs = now;
    w.startedWallMs = vlx::clock().wallMs();
    WorkerArgs args = m_settings.workerArgs;
    args.serial = unit.serial;
    args.slot = slot;
    args.attempt = w.slot.attempt;
    // The worker sends the bytes the station checked, whatever the file on disk holds now.
    args.imageFd = m_settings.imageFd;
    w.lot = lotLabelsOf(args);
    noticeImageChange();
    std::string error;
    auto process =
        WorkerProcess::start(m_settings.program, workerArgv(args), {m_settings.programFd, m_settings.imageFd}, error);
    if (!process) {
        m_display.notice(text("cannot start a worker for unit %s: %s", unit.identity, error));
        auto& retry = m_retries[unit.identity];
        retry.backoffMs = kLongestRetryMs;
        retry.notBeforeMs = now + retry.backoffMs;
        return;
    }
    w.process = std::make_unique<WorkerProcess>(std::move(*process));
    m_waitingAnnounced = false;
    m_display.slotChanged(w.slot);
    m_workers.emplace(slot, std::move(w));
    m_running.store(static_cast<int>(m_workers.size()));
}

void GangSupervisor::readWorker(Worker& w)
{
    std::vector<std::string> lines;
    w.process->readErr(lines);
    // Each line is parsed once: stderr carries the events (and plain notes), stdout the box
    // texts and, last, the --json line.
    for (const auto& line : lines) {
        const WorkerLine read = readWorkerEvent(line);
        if (read.event) onEvent(w, *read.event, line);
        else if (!read.jsonObject && !line.empty()) w.lastNote = line;
    }
    lines.clear();
    w.process->readOut(lines);
    std::string error;
    for (const auto& line : lines)
        if (auto report = readWorkerReport(line, error)) w.report = std::move(report);
}

void GangSupervisor::onEvent(Worker& w, const WorkerEvent& event, const std::string& line)
{
    GangSlot& s = w.slot;
    s.elapsedMs = static_cast<int64_t>(vlx::clock().tickMs() - s.startedMs);
    switch (event.kind) {
    case WorkerEventKind::Discovery:
        if (event.port > 0) s.phase = GangPhase::Waiting;
        s.recordId = event.record;
        break;
    case WorkerEventKind::Wait: s.phase = GangPhase::Transfer; break;
    case WorkerEventKind::Block:
        s.phase = GangPhase::Transfer;
        s.blocksDone = std::max(0, event.index + 1);
        s.blockCount = std::max(0, event.count);
        s.bytes = std::max<int64_t>(0, event.bytes);
        s.rate = std::max<int64_t>(0, event.rate);
        // The last block written: the unit's pause before the restart command follows.
        if (s.blockCount > 0 && s.blocksDone >= s.blockCount) s.phase = GangPhase::Pause;
        break;
    case WorkerEventKind::Restart: s.phase = GangPhase::Restart; break;
    case WorkerEventKind::ReadBack: s.phase = event.accepted ? GangPhase::Check : GangPhase::ReadBack; break;
    case WorkerEventKind::Result:
        w.result = event;
        s.outcome = outcomeName(event.outcome);
        s.status = event.status;
        s.confirmed = event.outcome == WorkerOutcome::Confirmed;
        break;
    case WorkerEventKind::Image:
    case WorkerEventKind::StationWaiting:
    case WorkerEventKind::StationRefused: break;
    }
    m_display.workerEvent(s, line);
    if (event.kind != WorkerEventKind::Result) m_display.slotChanged(s);
}

void GangSupervisor::finishWorker(Worker& w, int waitStatus, uint64_t now)
{
    readWorker(w);
    GangSlot& s = w.slot;
    // A run has begun once discovery picked the unit (and began its record).
    const bool runBegan = s.phase != GangPhase::Starting || s.recordId.has_value();
    s.phase = GangPhase::Done;
    s.done = true;
    s.elapsedMs = static_cast<int64_t>(now - s.startedMs);
    const auto& report = w.report;
    if (report) {
        s.reason = report->reason.value_or("");
        s.detail = report->detail.value_or("");
        if (!s.recordId) s.recordId = report->record;
    }
    const std::optional<WorkerReason> reason = reasonNamed(s.reason);
    const std::optional<WorkerOutcome> outcome = w.result ? std::optional(w.result->outcome) : std::nullopt;
    const bool ran = outcome == WorkerOutcome::Confirmed || outcome == WorkerOutcome::NotConfirmed;
    if (ran) {
        // The run's own time, as its record keeps it: the worker measures it on the same
        // clock a single station does (under VLX730_TIME_SCALE, the time the run stands for).
        if (report && report->durationMs) s.elapsedMs = *report->durationMs;
        if (!s.confirmed) s.text = report ? lastBoxText(*report) : std::string();
        m_summary.add(s.identity, s.confirmed, s.status, s.elapsedMs);
        if (!s.confirmed && !s.reason.empty()) m_summary.setFailureReason(s.identity, s.reason, runReasonText(s.reason, s.detail));
        m_endedRuns.push_back(s.identity);
        m_retries.erase(s.identity);
    } else if (report && !s.reason.empty() && !(reason && endedByOperator(*reason))) {
        // Nothing was run: the unit was refused (busy, no rights, gone, the version rule),
        // or the image or package was.
        s.refused = true;
        s.outcome = outcomeName(WorkerOutcome::Refused);
        if (reason && refusedUntilUnplugged(*reason)) {
            // The unit's firmware does not change while it stays plugged in, nor the rule: it
            // waits to be pulled out, as at a station of one unit at a time, and is asked
            // again when plugged in again. Its worker's record holds the refusal.
            m_pluggings.holdUntilUnplugged(s.identity);
            m_retries.erase(s.identity);
            m_summary.addRefusal();
            // The identity is the unit's USB serial number, as the unit's descriptor gives it.
            s.text = text("unit %s refused: %s", vlx::shownText(s.identity), refusalText(s.reason));
        } else {
            // Anything else may pass later (the unit's lock freed, its rights given): it is
            // tried again, and reported, counted and recorded once per reason.
            auto& retry = m_retries[s.identity];
            const bool repeated = retry.reason == s.reason;
            retry.reason = s.reason;
            retry.backoffMs = repeated ? std::min(retry.backoffMs * 2, kLongestRetryMs) : kFirstRetryMs;
            retry.notBeforeMs = now + retry.backoffMs;
            s.quiet = repeated;
            if (!repeated) {
                m_summary.addRefusal();
                s.text = text("unit %s refused: %s", vlx::shownText(s.identity), refusalText(s.reason));
                // The worker leaves such a refusal to the station (its --json line names no record).
                if (!report->record) recordRefusal(w, report->port.value_or(0));
            }
        }
    } else if (!w.result && (report || m_stopping) && !runBegan) {
        // Stopped by the station's interrupt before its run began: nothing happened to the unit.
        s.quiet = true;
        s.outcome = s.reason;
    } else if (w.result || (report && !s.reason.empty())) {
        // Interrupted or aborted by the operator: the run ended as it was told to.
        if (s.outcome.empty()) s.outcome = s.reason;
        s.text = report ? lastBoxText(*report) : std::string();
        m_summary.add(s.identity, false, s.status, s.elapsedMs, s.outcome);
        if (outcomeNamed(s.outcome) == WorkerOutcome::Aborted) m_summary.markAborted();
        m_endedRuns.push_back(s.identity);
    } else if (const auto record = completedRecord(w)) {
        // The worker completed its record and died before it reported: the record says how
        // the run ended, and a confirmed unit stays confirmed.
        s.outcome = record->outcome;
        s.status = record->status;
        s.reason = record->reason.value_or("");
        s.detail = record->detail.value_or("");
        const auto recorded = outcomeNamed(s.outcome);
        s.confirmed = recorded == WorkerOutcome::Confirmed;
        if (!s.confirmed) s.text = describeEnd(waitStatus);
        if (s.confirmed || recorded == WorkerOutcome::NotConfirmed)
            m_summary.add(s.identity, s.confirmed, s.status, s.elapsedMs);
        else m_summary.add(s.identity, false, s.status, s.elapsedMs, s.outcome);
        m_endedRuns.push_back(s.identity);
        m_retries.erase(s.identity);
    } else {
        s.outcome = outcomeName(WorkerOutcome::NoResult);
        s.reason = s.outcome;
        s.detail.clear();
        s.status.reset();
        s.text = w.killedForDeadline
                      ? text("the worker was stopped after %s s without a result", std::to_string(s.elapsedMs / 1000))
                      : describeEnd(waitStatus);
        if (!w.lastNote.empty()) s.text += " (" + w.lastNote + ")";
        recordWithoutResult(w);
        m_summary.add(s.identity, false, std::nullopt, s.elapsedMs, s.outcome);
        m_endedRuns.push_back(s.identity);
    }
    m_display.slotFinished(s);
}

// The worker's record when it holds the run's end (anything but "running").
std::optional<RunRecord> GangSupervisor::completedRecord(const Worker& w) const
{
    if (!m_history || !w.slot.recordId) return std::nullopt;
    std::string error;
    const auto records = m_history->list(w.slot.identity, "", error);
    if (!records) return std::nullopt;
    for (const auto& r : *records)
        if (r.id == *w.slot.recordId && !r.outcome.empty() && outcomeNamed(r.outcome) != WorkerOutcome::Running)
            return r;
    return std::nullopt;
}

// A worker that died mid-run leaves its record "running"; one that died before it began one
// leaves none. Either way the history then says that this run ended without a result.
void GangSupervisor::recordWithoutResult(Worker& w)
{
    if (!m_history) return;
    std::string error;
    bool ok = false;
    if (w.slot.recordId) {
        ok = m_history->finishWithoutResult(*w.slot.recordId, w.slot.elapsedMs, error);
    } else {
        RunRecord r = m_settings.recordTemplate;
        r.startedUtc = formatUtcMs(w.startedWallMs);
        r.durationMs = w.slot.elapsedMs;
        r.serial = w.slot.identity;
        r.outcome = outcomeName(WorkerOutcome::NoResult);
        r.reason = r.outcome;
        r.attempt = w.slot.attempt;
        r.slot = w.slot.slot;
        markWithLot(r, w.lot);
        ok = m_history->append(r, error);
        if (ok) w.slot.recordId = r.id;
    }
    if (!ok) m_display.notice(text("the run of unit %s is not recorded: %s", w.slot.identity, error));
}

// The record of a unit the station tried and that was refused before its run began, with
// the unit's serial and the worker's reason.
void GangSupervisor::recordRefusal(Worker& w, int32_t port)
{
    if (!m_history) return;
    RunRecord r = m_settings.recordTemplate;
    r.startedUtc = formatUtcMs(w.startedWallMs);
    r.durationMs = w.slot.elapsedMs;
    r.serial = w.slot.identity;
    r.port = port;
    r.outcome = outcomeName(WorkerOutcome::Refused);
    r.refusal = w.slot.reason;
    r.reason = w.slot.reason;
    r.attempt = w.slot.attempt;
    r.slot = w.slot.slot;
    markWithLot(r, w.lot);
    std::string error;
    if (m_history->append(r, error)) w.slot.recordId = r.id;
    else m_display.notice(text("the refusal of unit %s is not recorded: %s", w.slot.identity, error));
}

// A unit that an earlier station updated in its current plugging waits to be pulled out,
// as after a run of this station.
bool GangSupervisor::updatedBeforeThisStation(const UnitWatch::Unit& unit)
{
    if (!m_history || m_pluggings.runsOf(unit.identity) > 0) return false;
    const auto last = earlierRunOfPlugging(*m_history, unit, m_settings.recordTemplate.imageSha256);
    if (!last) return false;
    m_pluggings.holdUntilUnplugged(unit.identity);
    m_unplugAnnounced.insert(unit.identity);
    m_display.notice(text("unit %s was already updated with this image while plugged in as it is now (run %s, %s, "
                          "started %s); it is not updated again until it is pulled out and plugged in again",
                          unit.identity, last->id, last->outcome, last->startedUtc));
    return true;
}

// The workers are handed the image read at start, so a file replaced since changes nothing
// until the station is restarted; the operator who replaced it is told so, once.
void GangSupervisor::noticeImageChange()
{
    if (m_imageChangeAnnounced || !m_settings.imageStamp || m_settings.imagePath.empty()) return;
    if (stampOf(m_settings.imagePath) == m_settings.imageStamp) return;
    m_imageChangeAnnounced = true;
    m_display.notice(text("the image %s has changed since the station started; the station goes on sending the "
                          "image it checked then (SHA-256 %s) until it is restarted",
                          m_settings.imagePath, m_settings.recordTemplate.imageSha256));
}
