#include "ui/terminal/UpdateProgram.h"

#include "ui/terminal/ProgramLine.h"

#include "app/Application.h"
#include "app/Discovery.h"
#include "app/UpdateState.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/LoginUser.h"
#include "platform/ModuleDir.h"
#include "platform/Text.h"
#include "platform/SerialText.h"
#include "platform/Hv730UsbSerialEx.h"
#include "platform/UdevScan.h"
#include "platform/UniqueFd.h"
#include "platform/UsbTtyResolver.h"
#include "transfer/UpdateStatus.h"
#include "ui/terminal/GangView.h"
#include "ui/terminal/SignalWatch.h"
#include "station/ExitStatus.h"
#include "platform/ShownText.h"
#include "platform/UtcTime.h"
#include "station/HistoryServerSetting.h"
#include "station/PlantHistory.h"
#include "station/WorkerReport.h"
#include "station/WorkerWords.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// How the dialog core's run ended, in the words of the result event and the history.
WorkerOutcome outcomeOf(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Confirmed: return WorkerOutcome::Confirmed;
    case RunOutcome::NotConfirmed: return WorkerOutcome::NotConfirmed;
    case RunOutcome::Refused: return WorkerOutcome::Refused;
    case RunOutcome::Cancelled: return WorkerOutcome::Cancelled;
    case RunOutcome::NotStarted: break;
    }
    return WorkerOutcome::NotStarted;
}

std::optional<std::string> checkName(SettingsCheckResult check)
{
    switch (check) {
    case SettingsCheckResult::NotRun: break;
    case SettingsCheckResult::Running: return "interrupted";
    case SettingsCheckResult::Advisory: return "advisory";
    case SettingsCheckResult::NoAdvisory: return "no-advisory";
    case SettingsCheckResult::GaveUp: return "failed";
    }
    return std::nullopt;
}

// What the settings check said of the advisory; nothing when it did not decide.
std::optional<bool> advisoryOf(SettingsCheckResult check)
{
    if (check == SettingsCheckResult::Advisory) return true;
    if (check == SettingsCheckResult::NoAdvisory) return false;
    return std::nullopt;
}

// The version check's part of a run's record; nothing when no check was made.
void recordVersionCheck(RunRecord& r, const VersionCheck& check)
{
    if (check.verdict.empty()) return;
    r.versionCheck = check.verdict;
    r.fromVersion = check.unitVersion;
    if (!check.downgradeAllowedBy.empty()) r.downgradeAllowedBy = check.downgradeAllowedBy;
}

std::string refusalReason(int32_t code)
{
    switch (code) {
    case Discovery::SeveralUnits: return reasonName(WorkerReason::SeveralUnits);
    case Discovery::UnitBusy: return reasonName(WorkerReason::UnitBusy);
    case Discovery::LockUnusable: return reasonName(WorkerReason::LockUnusable);
    case Discovery::NoAccess: return reasonName(WorkerReason::NoAccess);
    default: return reasonName(WorkerReason::NoUnit);
    }
}

// Whether the unit of `port` is still on USB; a unit the port check never listed counts as there.
bool unitStillAttached(int32_t port)
{
    const auto identity = Hv730UsbSerialEx_ListedDevice(static_cast<uint16_t>(port));
    if (!identity) return true;
    const auto ttys = vlx::scanUsbTtys();
    return !ttys || vlx::findUsbTty(*ttys, *identity, 0).has_value();
}

} // namespace

UpdateProgram::UpdateProgram(const TerminalOptions& opts)
    : m_opts(opts), m_out(stdout), m_err(stderr), m_view(m_out, m_err, stdin, {opts.verifyRetries, opts.checkRetries}),
      m_dlg(&m_view), m_progress(m_err), m_host(vlx::hostName())
{
    m_view.setDialog(&m_dlg);
    g_pMainDlg = &m_dlg;
    theApp().SetMessageBoxHost(&m_view);
    setRunObserver(this);
    SetDiscoverySerial(opts.serial);
    m_progress.setUnit(opts.serial);
    m_progress.setSlot(opts.slot);
}

UpdateProgram::~UpdateProgram()
{
    setRunObserver(nullptr);
    theApp().SetMessageBoxHost(nullptr);
}

int UpdateProgram::run()
{
    m_config = readStationConfig();
    // A gang's worker carries what its station gives it; any other run what it was told, else
    // what station.conf says.
    m_lot = m_opts.slot == 0 ? startingLotLabels(sharedStationOptions(m_opts), m_config, m_config.warnings)
                             : lotLabelsOf(m_opts);
    // A gang's worker leaves station.conf's problems to its station, which read the same files.
    if (m_opts.slot == 0)
        for (const auto& warning : m_config.warnings) m_err.write("vlx730-update: " + vlx::shownText(warning) + "\n");
    // A station told by station.conf to follow the server refuses a package of its own, as
    // the station window does, before anything is done.
    if (m_opts.station && m_opts.imageFd < 0 && m_opts.slot <= 0) {
        if (const auto choice = stationReleaseChoice(sharedStationOptions(m_opts), m_config);
            !choice.conflict.empty()) {
            m_err.write(shownProgramLine(choice.conflict));
            return kExitRefused;
        }
    }
    // What every record of this run or station carries, said once before the first unit.
    if (const std::string marks = lotLabelsText(m_lot, ""); m_opts.slot == 0 && !marks.empty())
        m_err.write(shownProgramLine(marks));
    std::optional<std::string> historyError;
    if (!m_opts.noHistory) m_history = openHistory(historyError);
    m_recorder = std::make_unique<RunRecorder>(m_history.get(), historyError);
    if (!setUpForwarding()) {
        summarize(reasonName(WorkerReason::HistoryServer));
        return kExitRefused;
    }
    // Before any other thread exists, so that every later thread has the signals blocked.
    SignalWatch signals([this](int signal) { onSignal(signal); });
    // A gang station does not show the dialog's instruction (connect exactly one unit), which
    // would tell its operator the opposite of what it does; a control file's error still shows.
    if (!startFollowingReleases()) {
        // Interrupted while it waited for a release: a station that updated no unit.
        if (m_stopRequested.load()) {
            endStation(false);
            return m_summary.exitStatus();
        }
        summarize(reasonName(WorkerReason::Release));
        return kExitRefused;
    }
    if (m_opts.gang > 0) m_view.holdOutput();
    if (!m_dlg.OnInitDialog()) {
        m_view.releaseHeld();
        // A control file that is there but cannot be used is refused as a package is.
        if (m_dlg.m_packageCheck.checked && !m_dlg.m_packageCheck.accepted) {
            reportPackageRefusal(m_dlg.m_packageCheck);
            return kExitRefused;
        }
        refuseBeforeAnyUnit(reasonName(WorkerReason::ControlFile));
        return exitStatusOf(tallyOf(m_dlg.m_lastOutcome));
    }
    if (m_opts.gang > 0) m_view.dropHeld();
    m_err.write(vlx::toUtf8(m_view.title()) + "\n");
    if (!checkImage() || !checkPackage() || !applyVersionPolicy()) return kExitRefused;
    if (m_opts.gang > 0) return runGang();
    return m_opts.station ? runStation() : runSingle();
}

std::unique_ptr<RunHistory> UpdateProgram::openHistory(std::optional<std::string>& error)
{
    std::string why;
    auto history = RunHistory::open(stationHistoryPath(sharedStationOptions(m_opts)), why);
    if (!history) {
        error = why;
        m_err.write(programLine("the run is not recorded: %s", why));
    }
    return history;
}

// A history server that cannot work (an unreadable setting, another scheme) is refused
// here, before any run: it is a setting to mend, not a server that is down.
bool UpdateProgram::setUpForwarding()
{
    std::vector<std::string> warnings;
    const StationHistoryPlan plan = planStationHistory(sharedStationOptions(m_opts), m_config, warnings);
    for (const auto& warning : warnings) m_err.write("vlx730-update: " + warning + "\n");
    if (!plan.problem.empty()) {
        m_err.write(shownProgramLine(stationHistoryProblem(plan, {})));
        return false;
    }
    if (m_opts.station) m_err.write(shownProgramLine(describeStationHistory(plan, {})));
    if (plan.connection.empty()) return true;
    if (!m_history) {
        m_err.write(programLine("records are not forwarded to the history server: the local history they wait in "
                                "cannot be used"));
        return true;
    }
    m_forwarding = std::make_unique<StationForwarding>(*m_history, plan.connection, std::string());
    return true;
}

// Sends what the spool holds; the JSON line says "spooled" while the records wait locally.
void UpdateProgram::forwardHistory(int budgetMs)
{
    if (!m_forwarding) return;
    const StationForwarding::Step step = m_forwarding->forward(budgetMs);
    for (const auto& notice : step.notices) reportLine(shownProgramLine(notice));
    setSpooledNote(step.spooledNote);
}

// The station's summary: how many records still wait for the plant's server.
void UpdateProgram::reportWaitingRecords()
{
    if (!m_forwarding || !m_history) return;
    std::string error;
    const auto waiting = m_history->unforwardedCount(error);
    if (waiting) m_out.write(programLine("records waiting for the history server: %s", std::to_string(*waiting)));
}

// A line on stderr; during a gang station above its slot lines, which stay intact.
void UpdateProgram::reportLine(const std::string& line)
{
    if (GangView* view = m_gangView.load()) view->printLine(line);
    else m_err.write(line);
}

void UpdateProgram::setSpooledNote(std::optional<std::string> note)
{
    std::lock_guard lock(m_noteMutex);
    m_spooledNote = std::move(note);
}

// The image is read once, its size and SHA-256 are taken from those bytes, and every run
// sends exactly them: a file replaced or half-copied later changes nothing. A gang worker
// takes the bytes its station checked from the sealed descriptor it was handed. With
// --expect-sha256 another image is refused before any traffic. A station does not start
// with an image it cannot read or an empty one; a single run leaves that to the run, which
// reports it, and names it in its JSON line.
bool UpdateProgram::checkImage()
{
    const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), m_dlg.m_strFirmFile));
    FirmwareImageBytes bytes;
    if (m_opts.imageFd >= 0) {
        std::string why;
        const vlx::UniqueFd handed(m_opts.imageFd);
        auto held = readSealedImage(handed.get(), why);
        if (!held) {
            m_err.write(programLine("cannot read the image the station handed over (%s); nothing was sent", why));
            refuseBeforeAnyUnit(reasonName(WorkerReason::ImageUnreadable));
            return false;
        }
        bytes = std::move(held);
    } else {
        // Taken before the read, so that a file replaced while it is read counts as changed.
        if (m_opts.station) m_imageStamp = stampOf(path);
        // A station that follows the server sends the bytes its release check passed.
        bytes = m_follower ? m_dlg.FirmwareImage() : m_dlg.ReadFirmwareImage();
    }
    m_dlg.UseFirmwareImage(bytes);
    if (bytes) m_image = digestOf(bytes->bytes());
    if (m_opts.station && (!m_image || m_image->size == 0)) {
        m_err.write(m_image ? programLine("the image %s is empty; the station does not start and nothing was sent", path)
                            : programLine("cannot read the image %s; the station does not start and nothing was "
                                          "sent",
                                          path));
        refuseBeforeAnyUnit(reasonName(m_image ? WorkerReason::ImageEmpty : WorkerReason::ImageUnreadable));
        return false;
    }
    if (!m_image) {
        if (!m_opts.expectSha256.empty()) {
            m_err.write(programLine("cannot read the image %s to check its SHA-256; nothing was sent", path));
            refuseBeforeAnyUnit(reasonName(WorkerReason::ImageUnreadable));
            return false;
        }
        m_err.write(programLine("cannot read the image %s", path));
        m_imageProblem = reasonName(WorkerReason::ImageUnreadable);
        return true;
    }
    if (m_image->size == 0) m_imageProblem = reasonName(WorkerReason::ImageEmpty);
    m_err.write(programLine("image %s: %s bytes, SHA-256 %s", path, std::to_string(m_image->size), m_image->sha256));
    LogLineF("Image %s size=%lld sha256=%s", path.c_str(), static_cast<long long>(m_image->size),
             m_image->sha256.c_str());
    if (m_opts.progressJson) m_progress.onImage(m_image->size, m_image->sha256);
    if (!m_opts.expectSha256.empty() && m_image->sha256 != m_opts.expectSha256) {
        m_err.write(programLine("the image %s is not the expected one (SHA-256 %s, expected %s); nothing was sent", path,
                                m_image->sha256, m_opts.expectSha256));
        LogLineF("Image refused: SHA-256 differs from the expected one");
        refuseBeforeAnyUnit(reasonName(WorkerReason::ImageMismatch));
        return false;
    }
    return true;
}

// The package is checked once, against the control file as it was parsed and the image as
// it was read above, before any unit is looked for: a refused package never reaches a port.
// A gang worker checks again against the bytes its station handed it.
bool UpdateProgram::checkPackage()
{
    if (!m_opts.trustedKeysDir.empty()) m_dlg.SetTrustedKeyFolder(std::filesystem::path(m_opts.trustedKeysDir));
    const PackageCheck& check = m_dlg.CheckPackage();
    for (const auto& problem : check.keys.problems)
        m_err.write(programLine("key file %s skipped: %s", problem.file.string(), problem.reason));
    if (!check.accepted) {
        reportPackageRefusal(check);
        return false;
    }
    const PackageTrust& trust = m_dlg.m_packageTrust;
    if (trust.signedPackage) {
        m_err.write(programLine("package signed by trusted key %s: %s", trust.signerKeyId, trust.signerComment));
        LogLineF("Package signed by key %s", trust.signerKeyId.c_str());
    } else {
        m_err.write(programLine("the package is not signed (no key is trusted)"));
        LogLineF("Package not signed: no key is trusted");
    }
    return true;
}

void UpdateProgram::reportPackageRefusal(const PackageCheck& check)
{
    m_err.write(programLine("the package is refused (%s): %s; nothing was sent", check.reason, check.message));
    LogLineF("Package refused (%s): %s", check.reason.c_str(), check.message.c_str());
    refuseBeforeAnyUnit(check.reason);
}

// A station sends the image it read at start; whoever replaced the file since is told once
// that this changes nothing until the station is restarted.
void UpdateProgram::noticeImageChange()
{
    if (m_imageChangeAnnounced || !m_imageStamp || !m_image) return;
    const std::string path = vlx::toUtf8(vlx::joinPath(GetModuleDir(), m_dlg.m_strFirmFile));
    if (stampOf(path) == m_imageStamp) return;
    m_imageChangeAnnounced = true;
    m_err.write(programLine("the image %s has changed since the station started; the station goes on sending the "
                            "image it checked then (SHA-256 %s) until it is restarted",
                            path, m_image->sha256));
}

bool UpdateProgram::applyVersionPolicy()
{
    VersionPolicy& policy = m_dlg.m_versionPolicy;
    const auto minimum = m_config.find(kMinimumVersionKey);
    if (minimum) policy.minimumVersion = minimum->value;
    policy.allowDowngrade = m_opts.allowDowngrade;
    if (m_opts.allowDowngrade) policy.requestedBy = vlx::loginUserName();
    // A station checks its package once, at start; a single run when it has found its unit.
    const std::string version = vlx::toUtf8(m_dlg.m_strVersion);
    if (!m_opts.station || !belowMinimumVersion(version, policy)) return true;
    m_err.write(programLine("the package's version %s is older than minimum-version %s set in %s; the station does "
                            "not start and nothing was sent",
                            version, policy.minimumVersion, minimum->source));
    LogLineF("Package refused: version %s below minimum-version %s", version.c_str(), policy.minimumVersion.c_str());
    refuseBeforeAnyUnit(reasonName(WorkerReason::BelowMinimumVersion));
    return false;
}

// A refusal before any unit was looked for (the control file, the image, the package, the
// version rule at a station's start) gets its record, without a serial unless --serial named the unit. A
// gang's worker leaves its refusals to the station, which records each once per unit and
// reason however often it tries the unit again.
void UpdateProgram::refuseBeforeAnyUnit(const std::string& reason)
{
    if (m_opts.slot <= 0) {
        m_runStartedMs = vlx::clock().wallMs();
        RunRecord r = pressRecord(0);
        r.serial = m_opts.serial;
        r.outcome = outcomeName(WorkerOutcome::Refused);
        r.refusal = reason;
        m_recorder->recordRefusal(std::move(r));
        reportRecordError();
        if (m_recorder->writtenId()) forwardHistory(kForwardAfterRunMs);
    }
    summarize(reason);
}

// What every record of this press holds: when, where, the package's version and the image.
RunRecord UpdateProgram::pressRecord(int32_t port) const
{
    RunRecord r;
    r.startedUtc = vlx::formatUtcMs(m_runStartedMs);
    r.port = port;
    r.controlVersion = vlx::toUtf8(m_dlg.m_strVersion);
    if (m_image) {
        r.imageSize = m_image->size;
        r.imageSha256 = m_image->sha256;
    }
    r.host = m_host;
    if (m_opts.slot > 0) r.slot = m_opts.slot;
    if (const int64_t release = m_follower ? m_releases.releaseId() : m_opts.releaseId; release > 0) r.releaseId = release;
    markWithLot(r, m_lot);
    if (m_dlg.m_packageTrust.signedPackage && !m_dlg.m_packageTrust.signerKeyId.empty())
        r.signerKeyId = m_dlg.m_packageTrust.signerKeyId;
    return r;
}

void UpdateProgram::onDiscovery(int32_t port)
{
    // A refusal is reported once the press is over (a station reports a repeated one once).
    if (port <= 0) return;
    m_view.releaseHeld();
    RunRecord r = pressRecord(port);
    r.serial = m_dlg.m_lastUnitIdentity;
    r.attempt = m_opts.attempt > 0 ? m_opts.attempt : m_pluggings.runsOf(r.serial) + 1;
    // Written before the first request goes out, so that a run killed on the way stays on
    // record as "running".
    m_recorder->begin(std::move(r));
    reportRecordError();
    // A station's server learns of the run as it starts, as a gang station's does.
    if (m_inStation.load() && m_recorder->writtenId()) forwardHistory(kForwardAfterRunMs);
    if (m_opts.progressJson) {
        // The discovery event names the record, so that whoever supervises this process can
        // complete it should the process die.
        m_progress.setUnit(m_dlg.m_lastUnitIdentity);
        m_progress.setRecord(m_recorder->writtenId());
        m_progress.onDiscovery(port);
    }
}

void UpdateProgram::onWaitExchange(int32_t result)
{
    // The version check is over by now; a run that goes on despite it says why.
    const VersionCheck& check = m_dlg.m_lastVersionCheck;
    const std::string unit = m_dlg.m_lastUnitIdentity;
    if (check.verdict == "unit-silent")
        reportLine(programLine("unit %s did not tell its firmware version; the update goes on", unit));
    else if (!check.downgradeAllowedBy.empty())
        reportLine(programLine("unit %s: firmware %s is replaced by the older %s, as %s allowed (--allow-downgrade)",
                               unit, check.unitVersion.value_or("?"), vlx::toUtf8(m_dlg.m_strVersion),
                               check.downgradeAllowedBy));
    if (m_opts.progressJson) m_progress.onWaitExchange(result);
}

void UpdateProgram::onBlock(int32_t index, int32_t count, int64_t bytes)
{
    m_particulars.blocksAccepted = index + 1;
    m_particulars.blockCount = count;
    if (m_opts.progressJson) m_progress.onBlock(index, count, bytes);
}

void UpdateProgram::onBlockFailed(int32_t index, int32_t count, int32_t tries, int32_t /*result*/)
{
    m_particulars.failedBlock = index;
    m_particulars.blockCount = count;
    m_particulars.blockTries = tries;
}

void UpdateProgram::onRestart(int32_t result)
{
    if (m_opts.progressJson) m_progress.onRestart(result);
}

void UpdateProgram::onReadBackTry(int32_t attempt, bool accepted)
{
    ++m_particulars.readBackTries;
    if (m_opts.progressJson) m_progress.onReadBackTry(attempt, accepted);
}

void UpdateProgram::onVersionReported(std::u16string_view version)
{
    m_particulars.reportedVersion = vlx::toUtf8(std::u16string(version));
}

std::optional<RunFailure> UpdateProgram::runFailure(RunOutcome outcome)
{
    if (outcome == RunOutcome::Confirmed) {
        if (m_dlg.m_lastCheck.load() != SettingsCheckResult::GaveUp) return std::nullopt;
        if (const auto& failure = m_dlg.m_lastCheckFailure) {
            if (!failure->command.empty()) m_particulars.checkCommand = failure->command;
            m_particulars.checkCode = failure->code;
        }
        return checkFailure(m_particulars);
    }
    // An image that could not be used is what the run failed of, whatever the unit said.
    if (m_imageProblem) return RunFailure{*m_imageProblem, std::nullopt};
    const int32_t status = reportedStatus().value_or(UpdateStatus::Running);
    m_particulars.expectedVersion = vlx::toUtf8(m_dlg.m_strVersion);
    if (UpdateStatus::isTransferFailure(status) || status == UpdateStatus::OpenFailed)
        m_particulars.unitGone = !unitStillAttached(g_nConnectPort.load());
    return transferFailure(status, m_particulars);
}

// The run's status as far as it got: its final status once there is one, else where the
// worker stands (1000 transferring, 1002 restarting).
std::optional<int32_t> UpdateProgram::reportedStatus() const
{
    const auto discovery = m_dlg.m_lastDiscovery;
    if (!discovery) return std::nullopt;
    // The version rule refused the unit before anything was sent: no run, no status.
    if (m_dlg.m_lastVersionCheck.refusal) return std::nullopt;
    const int32_t final = m_dlg.m_lastFinalStatus.load();
    if (*discovery > 0 && UpdateStatus::isFinal(final)) return final;
    return g_nUpdateStatus.load();
}

void UpdateProgram::finishRecord(const char* outcome, int64_t durationMs, const std::optional<RunFailure>& failure)
{
    const auto status = reportedStatus();
    const SettingsCheckResult check = m_dlg.m_lastCheck.load();
    m_recorder->finish([&](RunRecord& r) {
        r.durationMs = durationMs;
        r.status = status;
        r.advisory = advisoryOf(check);
        r.outcome = outcome;
        r.check = checkName(check);
        if (failure) {
            r.reason = failure->reason;
            r.detail = failure->detail;
        }
        recordVersionCheck(r, m_dlg.m_lastVersionCheck);
    });
}

RunOutcome UpdateProgram::reportVersionRefusal()
{
    const VersionCheck& check = m_dlg.m_lastVersionCheck;
    m_lastRefusal.reset();
    m_view.releaseHeld();
    // Nothing was sent after the version question: the record has no status.
    m_recorder->finish([&](RunRecord& r) {
        r.durationMs = m_lastDurationMs;
        r.outcome = outcomeName(WorkerOutcome::Refused);
        r.refusal = check.refusal;
        recordVersionCheck(r, check);
    });
    reportRecordError();
    if (m_recorder->writtenId()) forwardHistory(kForwardAfterRunMs);
    const std::string unit = m_dlg.m_lastUnitIdentity;
    const std::string version = vlx::toUtf8(m_dlg.m_strVersion);
    if (check.verdict == "below-minimum-version")
        reportLine(programLine("unit %s: the package's version %s is older than minimum-version %s; nothing was sent",
                               unit, version, m_dlg.m_versionPolicy.minimumVersion));
    else
        reportLine(programLine("unit %s runs firmware %s, newer than the package's %s; nothing was sent "
                               "(--allow-downgrade sends it)",
                               unit, check.unitVersion.value_or("?"), version));
    if (m_inStation.load()) {
        m_summary.addRefusal();
        // Plugged in again, it is asked again; until then it waits to be pulled out.
        m_pluggings.holdUntilUnplugged(unit);
    }
    reportRunResult(RunOutcome::Refused);
    return RunOutcome::Refused;
}

void UpdateProgram::reportRecordError()
{
    if (!m_history) return;
    const auto error = m_recorder->error();
    if (!error) return;
    if (m_recorder->beginPending())
        m_err.write(programLine("the run's record is not written yet (%s); it is kept and written when the run ends",
                                *error));
    else
        m_err.write(programLine("the run is not recorded: %s", *error));
}

void UpdateProgram::closeRecordOnInterrupt(const char* outcome)
{
    if (!m_recorder) return;
    const bool recordOpen = m_recorder->open();
    finishRecord(outcome, static_cast<int64_t>(vlx::clock().tickMs() - m_runStartTick), RunFailure{outcome, std::nullopt});
    // No time for the server now: the record waits in the spool for the next run.
    if (m_forwarding && recordOpen) setSpooledNote("spooled: the program was interrupted before forwarding the record");
    if (m_pressStarted.load()) m_recorder->noteUnwritten("the program was interrupted before the run was recorded");
}

// One press of the update button, recorded in the history.
RunOutcome UpdateProgram::updateOnce()
{
    // Each unit of a station starts from nothing: no boxes, all answers, no serial read.
    m_view.clearBoxTexts();
    m_view.resetAnswers();
    m_recorder->startNext();
    m_particulars = {};
    m_failure.reset();
    setSpooledNote(std::nullopt);
    m_dlg.m_dwSerial.store(0);
    m_runStartedMs = vlx::clock().wallMs();
    m_runStartTick = vlx::clock().tickMs();
    m_pressStarted.store(true);
    if (m_holdRefusals) m_view.holdOutput();
    m_dlg.OnBnClickedUpdate();
    m_view.runPosted();
    m_lastDurationMs = static_cast<int64_t>(vlx::clock().tickMs() - m_runStartTick);
    const RunOutcome outcome = m_dlg.m_lastOutcome;

    if (outcome == RunOutcome::Refused && m_dlg.m_lastVersionCheck.refusal) return reportVersionRefusal();
    if (outcome == RunOutcome::Refused) {
        const int32_t code = m_dlg.m_lastDiscovery.value_or(Discovery::NoUnit);
        const bool repeated = m_holdRefusals && m_lastRefusal == code;
        m_lastRefusal = code;
        if (repeated) {
            m_view.dropHeld();
            return outcome;
        }
        m_view.releaseHeld();
        if (m_opts.progressJson) m_progress.onDiscovery(code);
        // A gang's worker leaves the record to its station (see refuseBeforeAnyUnit).
        if (m_opts.slot <= 0) {
            RunRecord r = pressRecord(code);
            r.durationMs = m_lastDurationMs;
            r.serial = m_dlg.m_lastUnitIdentity.empty() ? m_opts.serial : m_dlg.m_lastUnitIdentity;
            r.outcome = outcomeName(WorkerOutcome::Refused);
            r.refusal = refusalReason(code);
            m_recorder->recordRefusal(std::move(r));
            reportRecordError();
            if (m_recorder->writtenId()) forwardHistory(kForwardAfterRunMs);
        }
        if (m_inStation.load()) m_summary.addRefusal();
        reportRunResult(outcome);
        return outcome;
    }
    m_lastRefusal.reset();
    if (outcome == RunOutcome::Cancelled) {
        m_view.dropHeld();
        return outcome;
    }
    m_view.releaseHeld();
    m_failure = runFailure(outcome);
    finishRecord(outcomeName(outcomeOf(outcome)), m_lastDurationMs, m_failure);
    reportRecordError();
    if (m_recorder->writtenId()) forwardHistory(kForwardAfterRunMs);
    reportRunResult(outcome);
    return outcome;
}

// The result event, a station's line and tally, and the --json line.
void UpdateProgram::reportRunResult(RunOutcome outcome)
{
    const bool ran = outcome == RunOutcome::Confirmed || outcome == RunOutcome::NotConfirmed;
    const std::optional<int32_t> status = ran ? reportedStatus() : std::nullopt;
    const std::string identity = m_dlg.m_lastUnitIdentity;
    if (m_opts.progressJson) m_progress.onResult(exitStatusOf(tallyOf(outcome)), outcomeOf(outcome), identity, status);
    if (m_inStation.load() && ran) {
        const int attempt = m_pluggings.runsOf(identity) + 1;
        m_summary.add(identity, outcome == RunOutcome::Confirmed, status, m_lastDurationMs);
        if (m_failure)
            m_summary.setFailureReason(identity, m_failure->reason,
                                       runReasonText(m_failure->reason, m_failure->detail.value_or("")));
        // The outcome stays the word of the history and the JSON line, in every language.
        const std::string statusText = status ? std::to_string(*status) : std::string("-");
        const std::string word = outcomeName(outcomeOf(outcome));
        m_out.write(attempt > 1 ? programLine("unit %s: %s (status %s), run %s of this unit", identity, word,
                                              statusText, std::to_string(attempt))
                                : programLine("unit %s: %s (status %s)", identity, word, statusText));
    }
    const auto refusal = m_dlg.m_lastVersionCheck.refusal
                             ? m_dlg.m_lastVersionCheck.refusal
                             : std::optional<std::string>(refusalReason(m_dlg.m_lastDiscovery.value_or(Discovery::NoUnit)));
    if (!ran) {
        summarize(refusal);
        return;
    }
    // Beside the dialog's own boxes, what happened and what to do; a gang's station says it
    // on the unit's slot instead.
    if (m_failure && m_opts.slot <= 0) reportLine(shownProgramLine(runReasonText(m_failure->reason, m_failure->detail.value_or(""))));
    if (m_imageProblem) summarize(m_imageProblem);
    else if (m_failure) summarize(m_failure->reason, m_failure->detail);
    else summarize(std::nullopt);
}

int UpdateProgram::runSingle()
{
    return exitStatusOf(tallyOf(updateOnce()));
}

bool UpdateProgram::transferOver() const
{
    return m_pressStarted.load() && UpdateStatus::isFinal(m_dlg.m_lastFinalStatus.load());
}

// The unit's serial number as it told it in the read-back, else as discovery found it on
// USB (a unit refused before anything was sent); 0 when no unit is known.
uint32_t UpdateProgram::unitSerial() const
{
    if (const uint32_t told = m_dlg.m_dwSerial.load(); told != 0) return told;
    return vlx::parseHexSerial(m_dlg.m_lastUnitIdentity).value_or(0);
}

// The --json line: control-file result, discovery, status and what was shown.
void UpdateProgram::summarize(const std::optional<std::string>& reason, const std::optional<std::string>& detail)
{
    if (!m_opts.json) return;
    WorkerReport report;
    report.control = m_dlg.m_lastControlResult.value_or(-1);
    report.port = m_dlg.m_lastDiscovery;
    report.status = reportedStatus();
    report.serial = unitSerial();
    const SettingsCheckResult check = m_dlg.m_lastCheck.load();
    report.advisory = advisoryOf(check);
    report.check = checkName(check);
    report.boxes = m_view.boxTexts();
    report.area = m_view.messageText();
    if (m_recorder) {
        report.historyError = m_recorder->error();
        if (!report.historyError) {
            std::lock_guard lock(m_noteMutex);
            report.historyError = m_spooledNote;
        }
        report.record = m_recorder->writtenId();
        // A history that could not be opened is no more a record than one that was locked.
        if (!m_opts.noHistory && !report.record) report.recordError = m_recorder->error();
    }
    report.reason = reason;
    report.detail = detail;
    if (m_dlg.m_packageTrust.signedPackage)
        report.signature = WorkerReport::Signer{m_dlg.m_packageTrust.signerKeyId, m_dlg.m_packageTrust.signerComment};
    report.fromVersion = m_dlg.m_lastVersionCheck.unitVersion;
    if (report.status) report.durationMs = m_lastDurationMs;
    if (const int64_t release = m_follower ? m_releases.releaseId() : m_opts.releaseId; release > 0) report.release = release;
    m_out.write(writeWorkerReport(report) + "\n");
}

// Runs on the signal watch's thread. While the unit is written, restarted or read back, a
// job-control stop only warns, a first interrupt warns, and a second one in time ends the
// process on the spot: ending it closes the unit's port and drops the run lock, and the
// unit keeps whatever part of the image it received. At any other time an interrupt ends a
// single run at once (its record completed first) and stops a station without starting
// another run.
void UpdateProgram::onSignal(int signal)
{
    StationCore* gang = m_core.load();
    if (SignalWatch::isStop(signal)) {
        if (gang ? gang->busy() : m_view.runInProgress()) {
            const std::string notice =
                vlx::Translate("vlx730-update: the update is in progress and cannot be suspended; it goes on.");
            if (gang) gang->notify(withoutProgramName(notice));
            else m_view.printNotice(notice);
            return;
        }
        SignalWatch::stopOf(signal);
        return;
    }
    if (gang) {
        onGangSignal(*gang, signal);
        return;
    }
    // A gang worker whose station aborts the running updates aborts its transfer at once,
    // whatever its own count of interrupts; outside a worker the signal ends the process,
    // as it would by default.
    const bool stationAborts = signal == kWorkerAbortSignal;
    if (stationAborts && m_opts.slot <= 0) SignalWatch::dieOf(signal);
    if (stationAborts) signal = SIGINT;
    const bool inRun = m_view.closeGateUnlessRunning();
    const InterruptAction action = stationAborts ? (inRun ? InterruptAction::Abort : InterruptAction::ExitNow)
                                                 : m_policy.onInterrupt(inRun);
    switch (action) {
    case InterruptAction::ExitNow:
        // A gang's worker past its transfer finishes its run as a station does: the unit
        // holds the new firmware and its settings are being checked, and ending now would
        // turn a confirmed unit into a failed one. The gate is closed, so nothing follows.
        if (!m_inStation.load() && !(m_opts.slot > 0 && transferOver())) {
            closeRecordOnInterrupt(outcomeName(WorkerOutcome::Interrupted));
            summarize(reasonName(WorkerReason::Interrupted));
            SignalWatch::dieOf(signal);
        }
        m_stopRequested.store(true);
        m_wake.wake();
        return;
    case InterruptAction::Warn:
        m_view.closeGate();
        m_stopRequested.store(true);
        m_view.printNotice(
            vlx::Translate("vlx730-update: the update is in progress; stopping now leaves the unit without working "
                           "firmware. Interrupt again within 5 s to abort anyway."));
        return;
    case InterruptAction::Abort:
        LogLineF("Update aborted by the user (status=%d)", g_nUpdateStatus.load());
        m_view.printNotice(vlx::Translate("vlx730-update: update aborted; the unit may hold an incomplete firmware "
                                          "image. Run the update again."));
        closeRecordOnInterrupt(outcomeName(WorkerOutcome::Aborted));
        summarize(reasonName(WorkerReason::Aborted));
        if (m_inStation.load()) {
            // The unit of the aborted run counts as a unit that failed, under "aborted" as a
            // gang station counts it: the run has no final status.
            m_summary.add(m_dlg.m_lastUnitIdentity, false, std::nullopt,
                          static_cast<int64_t>(vlx::clock().tickMs() - m_runStartTick),
                          outcomeName(WorkerOutcome::Aborted));
            m_summary.markAborted();
            endStation(false);
        }
        std::_Exit(kExitAborted);
    }
}
