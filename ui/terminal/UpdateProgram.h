#pragma once
// Everything one vlx730-update process needs for its update runs, single or station: the
// dialog core driven by the terminal view, the image read and checked once, the history
// record of every run, progress events, interrupts and the station's loop.
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "platform/WakeEvent.h"
#include "transfer/RunObserver.h"
#include "ui/terminal/GuardedOutput.h"
#include "station/StationCore.h"
#include "station/StationForwarding.h"
#include "station/ImageDigest.h"
#include "station/SealedImage.h"
#include "station/StationConfig.h"
#include "station/StationHistoryPlan.h"
#include "ui/terminal/InterruptPolicy.h"
#include "ui/terminal/JsonProgress.h"
#include "station/PluggingRule.h"
#include "station/ReleaseFollower.h"
#include "station/ReleaseSwitch.h"
#include "station/RunHistory.h"
#include "station/RunFailure.h"
#include "station/RunRecorder.h"
#include "station/StationSummary.h"
#include "ui/terminal/TerminalOptions.h"
#include "ui/terminal/TerminalView.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class UpdateProgram final : private RunObserver {
public:
    explicit UpdateProgram(const TerminalOptions& opts);
    ~UpdateProgram() override;
    UpdateProgram(const UpdateProgram&) = delete;
    UpdateProgram& operator=(const UpdateProgram&) = delete;

    // The whole program after the command line: returns the exit status.
    int run();
    // What a recording of the session ends with: the last run's record and the package check.
    RunRecord lastRunRecord() const { return m_recorder ? m_recorder->current() : RunRecord{}; }
    const PackageCheck& packageCheck() const { return m_dlg.m_packageCheck; }

private:
    static constexpr int kForwardAfterRunMs = kStationForwardBudgetMs;
    // Progress of the run, forwarded to --progress json; discovery also starts the record.
    void onDiscovery(int32_t port) override;
    void onWaitExchange(int32_t result) override;
    void onBlock(int32_t index, int32_t count, int64_t bytes) override;
    void onBlockFailed(int32_t index, int32_t count, int32_t tries, int32_t result) override;
    void onRestart(int32_t result) override;
    void onReadBackTry(int32_t attempt, bool accepted) override;
    void onVersionReported(std::u16string_view version) override;
    // Why the run that just ended did not pass; nothing for a confirmed run whose settings
    // check did not give up.
    std::optional<RunFailure> runFailure(RunOutcome outcome);

    std::unique_ptr<RunHistory> openHistory(std::optional<std::string>& error);
    // The plant's server, when one is set: records go there after each run and while the
    // station waits.
    bool setUpForwarding();
    void forwardHistory(int budgetMs);
    void reportWaitingRecords();
    // The interrupt paths read and write the note from the signal thread.
    void setSpooledNote(std::optional<std::string> note);
    bool checkImage();
    bool checkPackage();
    // A refused package's line, log line and JSON line and its record; nothing of it is sent.
    void reportPackageRefusal(const PackageCheck& check);
    // A refusal before any unit was looked for: its record, then the --json line.
    void refuseBeforeAnyUnit(const std::string& reason);
    uint32_t unitSerial() const;
    // The version rule: station.conf's minimum-version and --allow-downgrade. False when a
    // station refuses to start on a package below the minimum.
    bool applyVersionPolicy();
    // A press the version rule refused: its record completed, its lines and JSON line.
    RunOutcome reportVersionRefusal();
    RunOutcome updateOnce();
    // A station's press, recorded in a file of its own in the --record folder.
    RunOutcome recordedUpdateOnce();
    RunRecord pressRecord(int32_t port) const;
    // Says on stderr why a run with a history kept is not (fully) recorded.
    void reportRecordError();
    void finishRecord(const char* outcome, int64_t durationMs, const std::optional<RunFailure>& failure);
    // The interrupt paths: the current run's record is completed, or said to be missing.
    void closeRecordOnInterrupt(const char* outcome);
    int runSingle();
    int runStation();
    int runGang();
    void onGangSignal(StationCore& core, int signal);
    void reportLine(const std::string& line);
    void reportRunResult(RunOutcome outcome);
    void onSignal(int signal);
    bool transferOver() const;
    void summarize(const std::optional<std::string>& reason, const std::optional<std::string>& detail = std::nullopt);
    // A station's end: its table, the count of records waiting for the plant's server (not
    // on an abort, which ends from the signal thread while the history may be in use), and
    // with --json its summary object as the last line.
    void endStation(bool countWaiting);
    void noticeImageChange();
    bool holdUnitsUpdatedBefore(UnitWatch& watch, std::set<std::string>& unplugAnnounced);
    std::optional<int32_t> reportedStatus() const;
    // A station that follows the plant's server (UpdateProgramRelease.cpp): waits for its
    // first verified release and uses its folder; false when it cannot follow or was stopped.
    bool startFollowingReleases();
    // Between units: switches to a newer verified release; false while no unit may start.
    bool followReleaseBetweenUnits();
    bool useRelease(const ReleaseFollower::Standing& standing);
    // The release's files as the dialog's package: its control file and verified image
    // bytes; false, once it said why, when its control file cannot be read.
    bool loadRelease(const ReleaseFollower::Standing& standing);
    // What a gang's workers get of the package checked now.
    StationImage gangImage() const;
    StationCoreSettings gangSettings();
    void printNotice(const std::string& line) { m_view.printNotice(line); }

    const TerminalOptions& m_opts;
    StationConfig m_config;   // station.conf, read as the run starts
    LotLabels m_lot;          // the lot, work order and operator the records carry (the options', else station.conf's)
    GuardedOutput m_out;
    GuardedOutput m_err;
    TerminalView m_view;
    CVLX730NANEFirmUpdateDlg m_dlg;
    JsonProgress m_progress;
    InterruptPolicy m_policy;
    std::unique_ptr<RunHistory> m_history;
    std::unique_ptr<RunRecorder> m_recorder;
    std::unique_ptr<StationForwarding> m_forwarding;
    std::mutex m_noteMutex;
    std::optional<std::string> m_spooledNote;   // the JSON's history: why the record is only local
    std::optional<ImageDigest> m_image;
    std::optional<std::string> m_imageProblem;  // a single run's image is unusable: its JSON line's reason
    std::optional<ImageFileStamp> m_imageStamp; // the image file as a station read it
    bool m_imageChangeAnnounced = false;
    std::string m_host;
    PluggingRule m_pluggings;
    StationSummary m_summary;
    bool m_holdRefusals = false;               // a station reports a repeated refusal once
    std::optional<int32_t> m_lastRefusal;      // the previous press's refusal, when it was one
    RunParticulars m_particulars;              // this press's, from the run's events (its worker thread)
    std::optional<RunFailure> m_failure;       // the last run's, once it ended
    int64_t m_runStartedMs = 0;
    uint64_t m_runStartTick = 0;
    uint64_t m_stationStartTick = 0;
    int64_t m_lastDurationMs = 0;
    std::atomic<bool> m_inStation{false};
    std::atomic<StationCore*> m_core{nullptr};
    std::atomic<class GangView*> m_gangView{nullptr};   // the gang station's screen while it runs (read by the signal thread)
    std::atomic<bool> m_pressStarted{false};   // a press of the update button has begun
    std::atomic<bool> m_stopRequested{false};
    vlx::WakeEvent m_wake;               // wakes a station waiting for a unit or a release to stop
    vlx::WakeEvent m_releaseChanged;     // the follower's standing changed: a waiting station looks again
    std::unique_ptr<ReleaseFollower> m_follower;
    ReleaseSwitch m_releases;           // the release whose image the next unit gets
};
