#pragma once
// The station window's back end: the station core (StationCore.h), run on a thread of its own,
// with the history and the plant server it records to and the releases it follows. The
// supervisor sleeps in poll() on its workers' pipes and the udev monitor; keeping that loop
// whole (rather than cutting it into pieces for Qt's event loop) keeps one tested way of
// running a gang. What it shows reaches the window as events posted to the window's thread:
// tiles (copies of the slot board's), notices, the tally and the spool's count.
#include "station/ExitStatus.h"
#include "station/ReleaseFollower.h"
#include "station/ReleaseSwitch.h"
#include "station/RunHistory.h"
#include "station/StationConfig.h"
#include "station/StationCore.h"
#include "station/StationForwarding.h"
#include "ui/station/StationOptions.h"
#include "ui/station/StationPackage.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

struct StationCounters {
    int units = 0;
    int passed = 0;
    int failed = 0;
    int refused = 0;
    int runs = 0;          // the runs meanMs is the mean of
    int64_t meanMs = 0;
};

// The counters of what ended after `start` was taken of the same station.
StationCounters countersSince(const StationCounters& now, const StationCounters& start);

class StationSession final : public QObject, private GangDisplay {
public:
    // `config` is station.conf as the program read it; its problems become notices.
    StationSession(StationOptions opts, StationConfig config, QObject* parent = nullptr);
    ~StationSession() override;

    // Opens the history and finds the plant server. False with `error` set when the server's
    // setting cannot work (a setting to mend, as for vlx730-update); warnings go to notices.
    bool openHistory(std::string& error);
    // Starts a supervisor for the package. False with `error` set when the image cannot be
    // handed to workers or units cannot be watched.
    bool start(const StationPackage& package, std::string& error);
    const StationConfig& config() const { return m_config; }
    // Replaces the package once no unit runs; false (and nothing changes) while one does.
    bool changePackage(const StationPackage& package);
    // A package the station refused (at start, on a change, a release) gets its record,
    // without a unit. Forwarded at once while no supervisor runs, else with its next records.
    void recordRefusal(const PackageRefusal& refusal);
    // Follows the releases of the options' group on the plant's server instead: the supervisor
    // starts once a verified release is ready and takes a newer one between units; no new unit
    // starts while the release is paused, withdrawn or fails the check. False with `error` set
    // when the station cannot follow (no group, no server, no trusted key).
    bool followReleases(std::string& error);
    bool followingReleases() const { return m_follower != nullptr; }

    // No new unit; running units finish. The session ends once they have (at once when none runs).
    void stopAfterRunningUnits();
    // SIGINT or SIGTERM: no new unit, and the signal is passed on to every worker, each of
    // which decides as at a gang station (a first one during a transfer only warns).
    void interrupt(int signal);
    // Aborts every running run: the workers get the second interrupt that cuts a transfer.
    void cutRunningUnits();
    // The production lot, work order and operator of the units started from now on (empty:
    // none); running units keep theirs. False, and nothing changes, for a text that cannot
    // name one (StationLot.h).
    bool newLot(const LotLabels& labels) { return m_core.newLot(labels); }
    LotLabels lotLabels() const { return m_core.lotLabels(); }
    std::string lot() const { return m_core.lot(); }

    bool active() const { return m_core.active(); }
    bool busy() const { return m_core.busy(); }
    // The exit status of everything this session ran (see ExitStatus.h).
    int exitStatus() const { return exitStatusOf(m_core.tally()); }

    // "history FILE", "no history", "history FILE, plant server SERVER".
    const std::string& historyTarget() const { return m_historyTarget; }
    bool hasPlantServer() const { return m_forwarding != nullptr; }
    // The history file the workers write; empty with --no-history.
    const std::string& historyPath() const { return m_historyPath; }

    // Called on the window's thread.
    std::function<void(const Tile&)> onTile;
    std::function<void(const std::string&)> onNotice;
    std::function<void(const StationAlarm&)> onAlarm;
    std::function<void(const StationCounters&)> onCounters;
    std::function<void(int64_t waiting)> onSpool;
    std::function<void()> onEnded;   // the supervisor ended with no package waiting to take over
    // Following the server: the release the units get from now on, each time one is taken.
    std::function<void(const StationPackage&)> onPackage;
    // Following the server: why no new unit starts; empty once a release is usable.
    std::function<void(const std::string&)> onReleaseHeld;

private:
    // On the supervisor's thread.
    void slotChanged(const GangSlot&) override {}
    void slotFinished(const GangSlot& slot) override;
    void workerEvent(const GangSlot&, const std::string&) override {}
    void notice(const std::string& text) override;
    void tick() override {}
    // Called while the core is made: its settings, with the session's part in them.
    StationCoreSettings coreSettings();
    void forwarded(const StationForwarding::Step& step);
    void post(std::function<void()> f);
    // Runs the core's supervisor on the session's thread; on the window's once it ended.
    void runCore();
    void supervisorEnded();
    // StationSessionRelease.cpp: on the window's thread, the follower's standing changed; on
    // the supervisor's, a newer release as the workers get it.
    void releaseChanged();
    std::optional<StationImage> checkRelease(const ReleaseFollower::Standing& standing);

    StationOptions m_opts;
    StationConfig m_config;
    std::unique_ptr<RunHistory> m_history;
    std::unique_ptr<StationForwarding> m_forwarding;
    std::string m_historyTarget;
    std::string m_historyPath;
    std::unique_ptr<ReleaseFollower> m_follower;
    std::string m_heldShown;       // what onReleaseHeld said last
    // Taken on the window's thread before the first supervisor starts, then the core's.
    ReleaseSwitch m_releases;
    uint64_t m_refusedGeneration = 0;   // the follower's standing whose release was last refused
    std::optional<StationPackage> m_releaseChecked;   // on the supervisor's thread: the newer release last checked
    bool m_interruptWarned = false;   // a first interrupt while units ran has said what a second does
    StationCore m_core;
    std::thread m_thread;
};

// The folder of this program's file.
std::string ownFolder();
