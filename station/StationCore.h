#pragma once
// A gang station, whichever program shows it: the supervisor and its workers' settings, the
// sealed image every worker sends, the forwarding of the history to the plant's server while
// it runs, the switch to a newer release between units, a package change once no unit runs,
// station.conf's alarm-command at each alarm of its slots, and the tally of everything it ran. `vlx730-update --station --gang N` and the station
// window drive it through the same commands; it speaks through the display it is given (the
// slot board's next display) and a few callbacks. It does not depend on any front end, nor
// on a thread: the caller runs it on the thread it chooses, and the commands may come from
// any other (a signal watch, a window's event loop).
#include "platform/UniqueFd.h"
#include "station/AlarmCommand.h"
#include "station/GangRelease.h"
#include "station/GangSupervisor.h"
#include "station/ImageDigest.h"
#include "station/ReleaseFollower.h"
#include "station/ReleaseSwitch.h"
#include "station/RunHistory.h"
#include "station/SharedStationOptions.h"
#include "station/SlotBoard.h"
#include "station/StationAlarm.h"
#include "station/StationLot.h"
#include "station/StationConfig.h"
#include "station/StationForwarding.h"
#include "station/UnitWatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A checked package as the station hands it to its workers: the folder they read, the bytes
// they send (sealed by the station), what a changed file on disk is told by, and the record
// the station writes itself for a unit whose worker left none.
struct StationImage {
    std::string folder;
    std::shared_ptr<const HeldImage> held;   // the bytes, mapped from their sealed memory file
    std::string imagePath;
    std::optional<ImageFileStamp> stamp;
    ImageDigest digest;
    int64_t releaseId = 0;          // the plant server's release it is; 0: a package of the station's own
    std::string title;              // the control file's title, or the release's product
    std::string version;            // the control file's version
    RunRecord recordTemplate;       // version, image, signer, host and release
};

struct StationCoreSettings {
    SharedStationOptions options;
    int slots = 8;
    // station.conf as the program read it, for the slots' names by port (none: numbered in turn).
    const StationConfig* config = nullptr;
    std::string program;            // the worker program
    // The file the core holds open while it lives, so that every worker runs the program as
    // it was when the station started, whatever replaces it on disk (empty: `program`).
    std::string programFile;
    std::string textContext;        // the catalog context of the program that shows the texts
    std::string recordFolder;       // each worker records its run's session there; empty: none
    RunHistory* history = nullptr;  // the local history (none with --no-history)
    StationForwarding* forwarding = nullptr;   // the plant's server (none: not forwarded)
    // A station that follows the server's releases: the follower, and the release the next
    // unit gets (taken by the caller for the first unit). Both outlive the core.
    ReleaseFollower* follower = nullptr;
    ReleaseSwitch* releases = nullptr;
    // A newer release as a checked image; nothing, once it has said why, when it is refused.
    std::function<std::optional<StationImage>(const ReleaseFollower::Standing&)> checkRelease;
    // On the supervisor's thread: what a forwarding did (its notices are shown already).
    std::function<void(const StationForwarding::Step&)> forwarded;
    // On the supervisor's thread: the units get `image`'s release from the next one on.
    std::function<void(const StationImage&)> releaseTaken;
    // On the supervisor's thread: an alarm of the slot board (station.conf's alarm-command
    // has been started for it already).
    std::function<void(const StationAlarm&)> alarmed;
};

class StationCore {
public:
    enum class StartFailure { None, NoUnitWatch, ImageNotHeld };

    // `display` is shown the slots through the core's slot board, and the notices; showOn()
    // names it later for a display made around the board.
    StationCore(StationCoreSettings settings, GangDisplay* display);
    void showOn(GangDisplay& display);
    ~StationCore();
    StationCore(const StationCore&) = delete;
    StationCore& operator=(const StationCore&) = delete;

    // Where the runs are recorded and forwarded, and the releases followed, when they are
    // set up after the core was made (before the first start).
    void useHistory(RunHistory* history, StationForwarding* forwarding)
    {
        m_settings.history = history;
        m_settings.forwarding = forwarding;
    }
    void followReleases(ReleaseFollower* follower, ReleaseSwitch* releases)
    {
        m_settings.follower = follower;
        m_settings.releases = releases;
    }

    // Why the worker program could not be held open (its workers then run it by name as it
    // is on disk); empty when it is held.
    const std::string& programNotHeld() const { return m_programNotHeld; }
    // Problems with the settings the core reads from station.conf (the ports' names, the
    // alarm command), read once when the core was made.
    const std::vector<std::string>& configWarnings() const { return m_configWarnings; }
    SlotBoard& board() { return *m_board; }

    // Makes a supervisor for `image`, which run() then runs. On a failure, `error` says why.
    StartFailure start(const StationImage& image, std::string& error);
    // Runs the supervisor on the calling thread until the station stops and its last unit has
    // ended. False when it could not wait for its units and workers (the caller says so).
    bool run();
    // After run(), on the thread that gives the commands: adds the supervisor's tally to the
    // station's and starts the supervisor of a package change that waited for it. True when
    // one is started: run() it next.
    bool finish(std::string& error);

    // Commands, from any thread but the supervisor's. A new package, once no unit runs: at
    // once when no supervisor is there (then run() it), else after the current one ends. False
    // (and nothing changes) while a unit runs, or when it cannot start (`error` says why).
    bool changePackage(const StationImage& image, std::string& error);
    // No new unit; the running ones finish. False when no supervisor runs (the station is over).
    bool stopAfterRunningUnits();
    // SIGINT or SIGTERM: no new unit, and the signal goes to every worker, whose own rule
    // decides (a first one during a transfer only warns). False when no supervisor runs.
    bool interrupt(int signal, std::string notice);
    // The running units' transfers are cut.
    void abortRunning(std::string notice);
    // A line for the operator, shown by the supervisor's thread while one runs.
    void notify(std::string text);
    // The production lot, work order and operator of the units started from now on (an empty
    // text: none); the running ones keep the ones they were started with, in their records
    // too. The summary and the tally go on across lots: units of the lot before may still end
    // after the change, and the station's end (its summary, its exit status) answers for every
    // unit it ran; the count of one lot is its records'. False, and nothing changes, when a
    // text cannot name one (StationLot.h).
    bool newLot(const LotLabels& labels);
    LotLabels lotLabels() const;
    std::string lot() const { return lotLabels().lot; }

    bool active() const { return m_gang != nullptr; }
    bool busy() const { return m_gang && m_gang->busy(); }
    // Told to end: no package starts any more.
    bool ending() const { return m_ending; }
    // The supervisor's summary (while it runs, and after, until the next one starts).
    StationSummary& summary() { return m_gang ? m_gang->summary() : m_lastSummary; }
    // Everything this station ran, over all its packages.
    RunTally tally() const { return m_tally; }

private:
    // No package change waits any more; with `ending`, none is taken from now on.
    void dropPending(bool ending);
    bool forward();
    bool releaseBeforeWorkers(GangSettings& settings);
    // Points the workers started from now on at `image`, sealed as `fd` (which the core keeps).
    void handOn(GangSettings& settings, const StationImage& image, int fd);
    void alarmed(const StationAlarm& alarm);
    // From any thread: a line of the alarm command for the operator, shown by the supervisor
    // while one runs, else on stderr.
    void alarmNotice(const std::string& text);

    StationCoreSettings m_settings;
    GangDisplay* m_display;
    vlx::UniqueFd m_programFd;
    std::string m_programNotHeld;
    std::vector<std::string> m_configWarnings;
    std::unique_ptr<SlotBoard> m_board;
    std::unique_ptr<UnitWatch> m_watch;
    std::unique_ptr<GangUnits> m_units;
    std::unique_ptr<GangSupervisor> m_gang;
    std::mutex m_gangMutex;         // m_gang's replacement, against the alarm command's notices
    bool m_supervising = false;     // run() runs the supervisor (under m_gangMutex)
    StationSummary m_lastSummary;
    RunTally m_tally;
    vlx::UniqueFd m_imageFd;        // the sealed image of the workers started from now on
    std::mutex m_pendingMutex;
    std::optional<StationImage> m_pending;   // a package change waiting for the supervisor to end
    std::atomic<bool> m_ending{false};   // told to end: no supervisor starts any more
    mutable std::mutex m_lotMutex;
    LotLabels m_lot;                // the lot, work order and operator of the workers started from now on
    // Last, so that it ends first: its notices may still need the rest.
    std::unique_ptr<AlarmCommandRunner> m_alarmCommand;
};
