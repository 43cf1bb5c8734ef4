#include "app/VLX730NANEFirmUpdateDlg.h"

#include "app/Discovery.h"
#include "app/MessageBox.h"
#include "transfer/RunObserver.h"
#include "app/StringTable.h"
#include "app/TextFill.h"
#include "app/TextTemplate.h"
#include "platform/HvVLX730Comm.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "app/UpdateState.h"
#include "app/UpdateSteps.h"
#include "app/VersionRule.h"
#include "platform/Clock.h"
#include "log/LogChannel.h"
#include "transfer/Exchanges.h"
#include "transfer/FirmwareImage.h"
#include "platform/ModuleDir.h"

#include <span>

namespace {
constexpr uint32_t kTimerPeriodMs = 1000;
constexpr uint32_t kWaitLoopSleepMs = 10;
constexpr int32_t kRetryReadBackWaitSec = 2;
const char16_t kCopyright[] = u"Copyright (C) Halvik Corporation. All rights reserved.";
} // namespace

CVLX730NANEFirmUpdateDlg::CVLX730NANEFirmUpdateDlg(IDialogView* view) : m_view(view) {}

CVLX730NANEFirmUpdateDlg::~CVLX730NANEFirmUpdateDlg()
{
    if (m_worker.joinable()) m_worker.join();
}

bool CVLX730NANEFirmUpdateDlg::OnInitDialog()
{
    LogStartUp();
    m_lastControlResult = ReadControlFile();
    if (m_lastControlResult == -3) {
        // A file put there in place of a control file: refused as a package is, so that the
        // front ends report it with the other package refusals.
        m_lastOutcome = RunOutcome::Refused;
        m_packageCheck = controlFileRefusal(m_controlFileProblem);
        AfxMessageBox(packageRefusalText(m_packageCheck), MB_ICONINFORMATION);
        return false;
    }
    if (m_lastControlResult < 0) {
        m_lastOutcome = RunOutcome::Refused;
        AfxMessageBox(LoadString(StringId::ControlFileBad), MB_ICONINFORMATION);
        return false;
    }
    // The title and the version are the control file's, shown with their control characters
    // escaped.
    m_view->setWindowTitle(vlx::shownText(m_strTitle + u"(" + m_strVersion + u")"));
    m_view->setProgressRange(0, 100);
    m_view->setMessageText(LoadString(StringId::Instruction));
    return true;
}

void CVLX730NANEFirmUpdateDlg::OnBnClickedUpdate()
{
    m_lastOutcome = RunOutcome::NotStarted;
    m_lastCheck.store(SettingsCheckResult::NotRun);
    m_lastAdvisory.reset();
    m_lastCheckFailure.reset();
    m_lastVersionCheck = {};
    m_view->setProgressPos(0);
    g_nUpdateStatus.store(UpdateStatus::Running, std::memory_order_release);
    m_lastFinalStatus.store(UpdateStatus::Running);

    // The package is checked before any port is opened: a refused one sends nothing. A
    // pinned image was read and checked once by the front end; otherwise this press reads
    // the image it sends and checks those bytes.
    if (!m_firmImagePinned) {
        m_firmImage = ReadFirmwareImage();
        CheckPackage();
    } else if (!m_packageCheck.checked) {
        CheckPackage();
    }
    if (!m_packageCheck.accepted) {
        LogLineF("Package refused (%s): %s", m_packageCheck.reason.c_str(), m_packageCheck.message.c_str());
        m_lastOutcome = RunOutcome::Refused;
        m_lastDiscovery.reset();
        m_lastUnitIdentity.clear();
        AfxMessageBox(packageRefusalText(m_packageCheck), MB_ICONINFORMATION);
        return;
    }

    FoundUnit found = FindConnectedUnit();
    m_lastDiscovery = found.port;
    m_lastUnitIdentity = found.identity;
    if (found.port > 0 && !m_view->mayStartRun()) {
        // Nothing was sent; the unit's lock goes with `found`.
        LogLineF("Run not started: stop requested");
        m_lastOutcome = RunOutcome::Cancelled;
        return;
    }
    runObserver().onDiscovery(found.port);
    if (found.port == Discovery::LockUnusable) {
        m_lastOutcome = RunOutcome::Refused;
        AfxMessageBox(FillTextTemplate(LoadString(StringId::LockUnusable), vlx::fromUtf8(found.lockProblemPath)),
                      MB_ICONINFORMATION);
        return;
    }
    if (found.port == Discovery::NoAccess) {
        m_lastOutcome = RunOutcome::Refused;
        AfxMessageBox(FillTextTemplate(LoadString(StringId::NoAccess), vlx::fromUtf8(found.deniedTty)), MB_ICONINFORMATION);
        return;
    }
    const int refusal = found.port == Discovery::SeveralUnits ? StringId::SeveralUnits
                        : found.port == Discovery::UnitBusy   ? StringId::UnitBusy
                                                              : StringId::NoUnit;
    // Every code that is not a port is a refusal, so no future code can become a port.
    if (found.port <= 0) {
        m_lastOutcome = RunOutcome::Refused;
        AfxMessageBox(LoadString(refusal), MB_ICONINFORMATION);
        return;
    }
    g_nConnectPort.store(static_cast<uint16_t>(found.port));
    // The settings check talks only to the unit this run locked, for as long as it holds it.
    m_runLock = vlx::scopeCommandChannelWhileHeld(std::move(found.lock), found.device);
    if (!CheckUnitVersion()) {
        m_runLock.reset();
        return;
    }
    RunUpdate();
    // Released here unless the settings check still needs the unit (then it goes with
    // the posted check).
    m_runLock.reset();
}

bool CVLX730NANEFirmUpdateDlg::CheckUnitVersion()
{
    if (!versionCheckWanted(m_packageTrust.signedPackage, m_versionPolicy)) return true;
    const std::string packageVersion = vlx::toUtf8(m_strVersion);
    std::optional<std::string> unitVersion;
    if (!belowMinimumVersion(packageVersion, m_versionPolicy)) {
        if (const auto reported = ReadUnitFirmwareVersion(kUnitVersionWaitMs)) unitVersion = vlx::toUtf8(*reported);
    }
    m_lastVersionCheck = judgeUnitVersion(packageVersion, unitVersion, m_versionPolicy);
    const VersionCheck& check = m_lastVersionCheck;
    LogLineF("Version check: package %s, unit %s: %s%s%s", packageVersion.c_str(),
             check.unitVersion ? check.unitVersion->c_str() : "unknown", check.verdict.c_str(),
             check.refusal ? ", refused" : "",
             check.downgradeAllowedBy.empty() ? "" : (", allowed by " + check.downgradeAllowedBy).c_str());
    if (!check.refusal) return true;
    m_lastOutcome = RunOutcome::Refused;
    // The run the view let start ends here: front ends count a run as over once the update
    // timer stops, and this one never started it.
    m_view->stopTimer(UPDATE_TIMER_ID);
    const bool belowMinimum = *check.refusal == "below-minimum-version";
    const std::u16string other = vlx::fromUtf8(belowMinimum ? m_versionPolicy.minimumVersion : check.unitVersion.value_or(""));
    AfxMessageBox(FillTextTemplate(LoadString(belowMinimum ? StringId::BelowMinimumVersion : StringId::DowngradeRefused),
                                   m_strVersion, other),
                  MB_ICONINFORMATION);
    return false;
}

void CVLX730NANEFirmUpdateDlg::RunUpdate()
{
    // Only logged (and reported): the run starts whatever the unit answered.
    runObserver().onWaitExchange(SendWaitCommand());

    m_view->setMessageText(u"");
    m_view->enableControl(IDC_UPDATE, false);
    m_view->enableControl(IDC_CLOSE, false);
    m_view->startTimer(UPDATE_TIMER_ID, kTimerPeriodMs);
    m_nBlockDone.store(0, std::memory_order_relaxed);

    if (m_worker.joinable()) m_worker.join();
    m_worker = std::thread([] { UpdateThreadProc(nullptr); });
    m_view->setMessageText(LoadString(StringId::Updating));

    // Keep the window alive while the worker runs: dispatch what is queued, sleep 10 ms,
    // and show the restart text once when the worker reports a restarting unit.
    int32_t status = UpdateStatus::Running;
    do {
        m_view->pumpMessages();
        vlx::clock().sleepMs(kWaitLoopSleepMs);
        status = g_nUpdateStatus.load(std::memory_order_acquire);
        if (status == UpdateStatus::Restarting) {
            const std::u16string restarting = LoadString(StringId::Restarting);
            if (m_view->messageText() != restarting) m_view->setMessageText(restarting);
        }
    } while (!UpdateStatus::isFinal(status));
    // The worker's last act was storing the final status, so this returns at once.
    m_worker.join();

    m_view->stopTimer(UPDATE_TIMER_ID);
    m_view->enableControl(IDC_UPDATE, true);
    m_view->enableControl(IDC_CLOSE, true);
    m_view->setProgressPos(100);
    m_lastFinalStatus.store(status);
    ReportResult(status);
}

void CVLX730NANEFirmUpdateDlg::ReportResult(int32_t status)
{
    m_lastOutcome = RunOutcome::NotConfirmed;
    if (status >= 0) {
        PostUpdateCheckMessage();
        return;
    }
    if (UpdateStatus::isTransferFailure(status)) {
        const std::u16string text = FillCodeTemplate(LoadString(StringId::UpdateFailedRetry), status);
        m_view->setMessageText(text);
        AfxMessageBox(text, MB_OK);
        return;
    }
    if (UpdateStatus::isUnconfirmedVersion(status)) {
        const std::u16string question =
            LoadString(StringId::VersionUnconfirmed) + u"\n\n" + LoadString(StringId::AskVersionRetry);
        while (AfxMessageBox(question, MB_YESNO) == IDYES) {
            if (VerifyFirmwareVersion(kRetryReadBackWaitSec) == 0) {
                m_lastFinalStatus.store(UpdateStatus::Success);
                PostUpdateCheckMessage();
                return;
            }
        }
        m_view->setMessageText(LoadString(StringId::VersionUnconfirmed));
        return;
    }
    const std::u16string text = FillCodeTemplate(LoadString(StringId::UpdateFailed), status);
    m_view->setMessageText(text);
    AfxMessageBox(text, MB_OK);
}

void CVLX730NANEFirmUpdateDlg::PostUpdateCheckMessage()
{
    m_lastOutcome = RunOutcome::Confirmed;
    const auto port = static_cast<uintptr_t>(g_nConnectPort.load());
    // The settings check still talks to the unit, so the run lock stays with it until the
    // posted call has run (or is dropped unrun).
    std::shared_ptr<vlx::HeldUnitLock> lock(std::move(m_runLock));
    m_view->postToDialog([this, port, lock]() mutable {
        OnPostUpdateCheck(port, 0);
        lock.reset();
    });
}

FirmwareImageBytes CVLX730NANEFirmUpdateDlg::ReadFirmwareImage() const
{
    return readFirmwareImage(vlx::joinPath(GetModuleDir(), m_strFirmFile));
}

void CVLX730NANEFirmUpdateDlg::UseFirmwareImage(FirmwareImageBytes image)
{
    m_firmImage = std::move(image);
    m_firmImagePinned = true;
    m_packageCheck = {};
}

void CVLX730NANEFirmUpdateDlg::HoldPackageFile(std::string name, std::shared_ptr<const std::vector<uint8_t>> bytes)
{
    m_heldPackageFiles[std::move(name)] = std::move(bytes);
    m_packageCheck = {};
}

const PackageCheck& CVLX730NANEFirmUpdateDlg::CheckPackage()
{
    HeldPackageFiles held;
    for (const auto& [name, bytes] : m_heldPackageFiles)
        if (bytes) held[name] = std::span<const uint8_t>(*bytes);
    held[kControlFileName] = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(m_controlFileBytes.data()),
                                                      m_controlFileBytes.size());
    // An image that could not be read is held by no one: a manifest listing it finds it missing.
    if (m_firmImage) held[vlx::toUtf8(m_strFirmFile)] = m_firmImage->bytes();
    m_packageCheck = checkPackage(vlx::toUtf8(GetModuleDir()), held, m_trustedKeyFolder);
    m_packageTrust = packageTrustOf(m_packageCheck);
    return m_packageCheck;
}

int32_t CVLX730NANEFirmUpdateDlg::VerifyFirmwareVersion(int32_t nWaitSec)
{
    return ReadBackFirmwareVersion(nWaitSec, m_strVersion, m_dwSerial);
}

void CVLX730NANEFirmUpdateDlg::OnTimer(uintptr_t nIDEvent)
{
    if (nIDEvent != UPDATE_TIMER_ID) return;
    const int32_t count = m_nBlockCount.load(std::memory_order_relaxed);
    const int32_t done = m_nBlockDone.load(std::memory_order_relaxed);
    int pos = 0;
    if (count != 0) pos = static_cast<int>(static_cast<double>(done) / count * 100.0);
    m_view->setProgressPos(pos);
}

void CVLX730NANEFirmUpdateDlg::OnNMClickVersion(intptr_t* pResult)
{
    std::u16string text = vlx::shownText(m_strTitle + u"(" + m_strVersion + u")") + u"\n\n" + kCopyright;
    // Who signed the package, as the last check found (checked now when no press did yet).
    if (!m_packageCheck.checked) {
        if (!m_firmImagePinned) m_firmImage = ReadFirmwareImage();
        CheckPackage();
    }
    text += u"\n\n" + (m_packageCheck.accepted ? packageSignerText(m_packageTrust) : packageRefusalText(m_packageCheck));
    for (const auto& note : m_packageNotes) text += u"\n" + note;
    AfxMessageBox(text, MB_ICONINFORMATION | MB_OK);
    if (pResult) *pResult = 0;
}

uint32_t UpdateThreadProc(void* /*pParam*/)
{
    int32_t r = SendFirmwareImage();
    if (r != 0) {
        g_nUpdateStatus.store(r, std::memory_order_release);
        return 0;
    }
    vlx::clock().sleepMs(5000);
    r = SendRestartCommand();
    runObserver().onRestart(r);
    g_nUpdateStatus.store(r, std::memory_order_release);
    if (r == UpdateStatus::Restarting) {
        vlx::clock().sleepMs(10000);
        g_nUpdateStatus.store(g_pMainDlg->VerifyFirmwareVersion(50), std::memory_order_release);
    }
    return 0;
}
