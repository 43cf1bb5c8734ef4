#pragma once
// A gang station: every unit plugged in gets its own run as soon as it appears, up to N at a
// time, each in a worker process of its own (`vlx730-update --serial S --slot K --progress
// json --json ...`). The dialog core keeps process-wide state, so a run never shares a
// process with another one, and a worker that crashes, hangs or is killed ends only its own
// unit's run. The supervisor reads each worker's events and result, applies the plugging
// rule (each plugging updated once), keeps the tally and completes the history record of a
// worker that died before it could.
#include "platform/WakeEvent.h"
#include "station/GangSlot.h"
#include "station/PluggingRule.h"
#include "station/RunHistory.h"
#include "station/SealedImage.h"
#include "station/StationLot.h"
#include "station/StationSummary.h"
#include "station/UnitWatch.h"
#include "station/WorkerArgs.h"
#include "station/WorkerEvent.h"
#include "station/WorkerProcess.h"
#include "station/WorkerReport.h"

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Where the units come from: the udev watch, or a test's list.
class GangUnits {
public:
    virtual ~GangUnits() = default;
    // Every unit attached now, from one scan; nothing when it could not be told.
    virtual std::optional<std::vector<UnitWatch::Unit>> attached() = 0;
    // Readable when units may have come or gone; -1 when there is nothing to wait on.
    virtual int eventFd() = 0;
    virtual void drain() = 0;
};

class UdevGangUnits final : public GangUnits {
public:
    explicit UdevGangUnits(UnitWatch& watch) : m_watch(watch) {}
    std::optional<std::vector<UnitWatch::Unit>> attached() override { return m_watch.attachedUnits(); }
    int eventFd() override { return m_watch.eventFd(); }
    void drain() override { m_watch.drain(); }

private:
    UnitWatch& m_watch;
};

// What the station shows; called on the supervisor's thread only.
class GangDisplay {
public:
    virtual ~GangDisplay() = default;
    virtual void slotChanged(const GangSlot& slot) = 0;
    virtual void slotFinished(const GangSlot& slot) = 0;
    // One progress event of a worker, as it wrote it (a JSON object naming unit and slot).
    virtual void workerEvent(const GangSlot& slot, const std::string& line) = 0;
    // A line for the operator: waiting for units, a unit to unplug, a refusal.
    virtual void notice(const std::string& text) = 0;
    // About once a second while runs go on: the times shown move on.
    virtual void tick() = 0;
    // Every unit attached, after each look at the units: which finished units were taken out.
    virtual void unitsAttached(const std::vector<UnitWatch::Unit>& /*units*/) {}
};

struct GangSettings {
    int slots = 8;
    std::string program;                    // the worker program: vlx730-update
    WorkerArgs workerArgs;                  // every worker's options; the supervisor names the unit and its slot
    int64_t deadlineMs = 0;                 // a worker without a result after this long is ended
    RunRecord recordTemplate;               // version, image and host, for records the supervisor writes
    // The worker program, open since the station started (-1: run `program` by name), and the
    // sealed image every worker sends (-1: none). The caller keeps both open while it runs.
    int programFd = -1;
    int imageFd = -1;
    // The image file the station read; a change to it afterwards is announced once.
    std::string imagePath;
    std::optional<ImageFileStamp> imageStamp;
    // Forwards the history's records to a plant's server, within a short bound; true while
    // records still wait. Called when a worker has ended and, while some wait, about once a
    // second. Empty: no server.
    std::function<bool()> forwardHistory;
    // Asked before workers start (a station that follows the server's releases): may set the
    // image and the workers' options of the release to use from now on; false while no new
    // worker may start (its release is paused). Running workers keep what they started with.
    std::function<bool(GangSettings&)> beforeWorkers;
    // The slot of a unit (by the port it sits in); empty: the lowest slot free, 1 to `slots`.
    std::function<int(const UnitWatch::Unit&)> slotOf;
};

// The longest a legal run can take: every block tried three times, the pauses, the full
// restart wait, each repeated read-back the user allows and each settings check; with room
// to spare, since ending a worker that is still working leaves a unit half-written.
int64_t longestLegalRunMs(int64_t imageSize, int verifyRetries, int checkRetries);

// What a gang station sends its workers when it aborts the running updates ("abort your
// transfer now"); an interrupt (SIGINT, SIGTERM) leaves the decision to the worker.
inline constexpr int kWorkerAbortSignal = SIGUSR1;

class GangSupervisor {
public:
    GangSupervisor(GangSettings settings, GangUnits& units, GangDisplay& display, RunHistory* history);
    ~GangSupervisor();
    GangSupervisor(const GangSupervisor&) = delete;
    GangSupervisor& operator=(const GangSupervisor&) = delete;

    // Runs the station until an interrupt and the end of the last worker. False when it
    // cannot watch for units or wake itself.
    bool run();

    // From any thread (the signal watch): an interrupt or termination. No new run starts;
    // the signal is passed on to every running worker, whose own policy decides (a first
    // one during a transfer only warns, a second one in time aborts; a run past its
    // transfer finishes). `notice`, when given, is shown on the supervisor's thread, where
    // the display lives.
    void interrupt(int signal, std::string notice = {});
    // From any thread: the station aborts the running updates. Every running worker is sent
    // kWorkerAbortSignal, which it takes as an abort of its transfer whatever its own count
    // of interrupts: two interrupts passed on at once could reach it as one (signals of one
    // kind that are pending together are delivered once), and it would only warn.
    void abortRunning(std::string notice = {}) { interrupt(kWorkerAbortSignal, std::move(notice)); }
    // From any thread: a line for the operator, shown on the supervisor's thread.
    void notify(std::string notice) { interrupt(0, std::move(notice)); }
    // From any thread: no new run starts; the running ones are left to finish, told nothing.
    void stopTakingUnits(std::string notice = {}) { interrupt(-1, std::move(notice)); }
    // True while a worker runs.
    bool busy() const { return m_running.load() > 0; }

    StationSummary& summary() { return m_summary; }

private:
    struct Worker {
        std::unique_ptr<WorkerProcess> process;
        GangSlot slot;
        bool killedForDeadline = false;
        bool outputWaiting = true;                // poll() said its pipes have something (or ended)
        std::optional<WorkerEvent> result;        // its result event
        std::optional<WorkerReport> report;       // the last report on its standard output: the --json line
        std::string lastNote;       // the last plain line of its standard error
        int64_t startedWallMs = 0;
        LotLabels lot;   // the lot, work order and operator it was started with, for the records written for it
    };
    struct Retry {
        uint64_t notBeforeMs = 0;
        uint64_t backoffMs = 0;
        std::string reason;
    };

    void startWorkers(const std::vector<UnitWatch::Unit>& units, uint64_t now);
    void startWorker(const UnitWatch::Unit& unit, int slot, uint64_t now);
    bool updatedBeforeThisStation(const UnitWatch::Unit& unit);
    void noticeImageChange();
    void readWorker(Worker& w);
    void onEvent(Worker& w, const WorkerEvent& event, const std::string& line);
    void finishWorker(Worker& w, int waitStatus, uint64_t now);
    void recordWithoutResult(Worker& w);
    void recordRefusal(Worker& w, int32_t port);
    std::optional<RunRecord> completedRecord(const Worker& w) const;
    void refreshPluggings(const std::vector<UnitWatch::Unit>& units, uint64_t now);
    void takeSignals();
    int pollTimeoutMs(uint64_t now) const;

    GangSettings m_settings;
    GangUnits& m_units;
    GangDisplay& m_display;
    RunHistory* m_history;
    StationSummary m_summary;
    PluggingRule m_pluggings;
    std::map<int, Worker> m_workers;          // by slot
    std::map<std::string, Retry> m_retries;   // refused units, by identity
    std::optional<uint64_t> m_heldSinceMs;     // beforeWorkers said no: looked at again a second later
    std::set<std::string> m_unplugAnnounced;
    std::set<std::string> m_unusableAnnounced;
    std::optional<uint64_t> m_eventSinceMs;   // a burst of device events began then; looked at soon
    std::vector<std::string> m_endedRuns;     // units whose run ended since the units were last looked at
    uint64_t m_startMs = 0;
    uint64_t m_lastTickMs = 0;
    bool m_waitingAnnounced = false;
    bool m_imageChangeAnnounced = false;
    bool m_forwardDue = false;                // a worker ended, or records still wait for the server
    uint64_t m_lastForwardMs = 0;
    bool m_lookAtUnits = true;                // a device event, a freed slot or a retry due: scan the units
    bool m_stopping = false;
    // Set at once by the call that stops the station, before the supervisor's thread takes
    // the signal: a unit that a look begun earlier finds is not started with the old package.
    std::atomic<bool> m_stopAsked{false};
    std::atomic<int> m_running{0};
    std::mutex m_signalMutex;
    std::vector<std::pair<int, std::string>> m_signals;   // interrupts not passed on yet, with their notices
    vlx::WakeEvent m_wake;   // an interrupt or a notice is waiting in m_signals
};
