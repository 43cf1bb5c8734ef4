#pragma once
// The update dialog (template 102) without any window toolkit: its members, its handlers
// and the update run. A front end supplies an IDialogView and forwards the user's actions.
#include "app/DialogView.h"
#include "app/PackageCheck.h"
#include "app/PackageTrust.h"
#include "app/RunOutcome.h"
#include "app/VersionRule.h"
#include "platform/UnitLock.h"
#include "transfer/HeldImage.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A firmware image held for the runs; every block of a run is sent from these bytes.
using FirmwareImageBytes = std::shared_ptr<const HeldImage>;

class CVLX730NANEFirmUpdateDlg {
public:
    explicit CVLX730NANEFirmUpdateDlg(IDialogView* view = nullptr);
    ~CVLX730NANEFirmUpdateDlg();
    CVLX730NANEFirmUpdateDlg(const CVLX730NANEFirmUpdateDlg&) = delete;
    CVLX730NANEFirmUpdateDlg& operator=(const CVLX730NANEFirmUpdateDlg&) = delete;

    void SetView(IDialogView* view) { m_view = view; }
    IDialogView* View() const { return m_view; }

    // Start-up: log switch, control file, title, progress range, instruction text.
    // Returns false when the control file is unusable: the box with string 1002 has been
    // shown (for a file that is there but no small regular file, the package refusal's box,
    // with m_packageCheck refused) and the process must end with exit code 0.
    bool OnInitDialog();
    // The update button: discovery, then one whole update run. Returns when the run's
    // status is final and has been reported. The unit's run lock is held from discovery
    // until the run ends, the posted settings check included.
    void OnBnClickedUpdate();
    void OnTimer(uintptr_t nIDEvent);
    // Handler of message 1025: the post-update settings check.
    intptr_t OnPostUpdateCheck(uintptr_t wParam, intptr_t lParam);
    // The version link.
    void OnNMClickVersion(intptr_t* pResult);

    // Reads UpDateMng.txt from the program's folder: 0, -1 (not openable), -2 (a required
    // number is 0) or -3 (there, but no regular file of at most vlxpkg::kMaxControlFileSize
    // bytes, or unreadable; m_controlFileProblem says why).
    int32_t ReadControlFile();
    // Restart wait and version read-back with a wait of nWaitSec seconds.
    int32_t VerifyFirmwareVersion(int32_t nWaitSec);

    // Reads the image the control file names into memory (null when it cannot be read).
    FirmwareImageBytes ReadFirmwareImage() const;
    // Every later press sends exactly these bytes (a front end that checked the image once
    // before any run). Without it, each press reads the image once when its run starts.
    void UseFirmwareImage(FirmwareImageBytes image);
    // The image of the current (or last) run; null when it could not be read.
    const FirmwareImageBytes& FirmwareImage() const { return m_firmImage; }

    // The one folder of trusted keys for the package check; nothing: the default folders.
    void SetTrustedKeyFolder(std::optional<std::filesystem::path> folder)
    {
        m_trustedKeyFolder = std::move(folder);
        m_packageCheck = {};
    }
    // A file of the package the front end holds and uses besides the control file and the
    // image (the window's resource package): the check compares these bytes.
    void HoldPackageFile(std::string name, std::shared_ptr<const std::vector<uint8_t>> bytes);
    // Checks the package with the control file as it was parsed, the image in memory and the
    // held files; sets m_packageCheck and m_packageTrust. With a pinned image the result
    // stands for every later press; otherwise each press reads the image and checks again,
    // before any port is opened.
    const PackageCheck& CheckPackage();

    // Control-file values.
    std::u16string m_strTitle;
    int32_t m_nTagN = 0;
    std::u16string m_strVersion;
    int32_t m_nTagX = 0;
    int32_t m_nTagY = 0;
    std::u16string m_strFirmFile;
    int32_t m_nTagC = 0;
    // Transfer progress, written by the worker thread, read by the timer.
    std::atomic<int32_t> m_nFirmSize{0};
    std::atomic<int32_t> m_nBlockCount{0};
    std::atomic<int32_t> m_nBlockDone{0};
    // The unit's serial number, 0 until read.
    std::atomic<uint32_t> m_dwSerial{0};

    // What start-up, the last press and the last settings check came to, for front ends
    // that report them: the control-file result, the discovery result (port, -1 or -2) and
    // the advisory decision.
    std::optional<int32_t> m_lastControlResult;
    std::optional<int32_t> m_lastDiscovery;   // port, or a Discovery:: code
    RunOutcome m_lastOutcome = RunOutcome::NotStarted;
    std::optional<bool> m_lastAdvisory;
    // The USB serial number of the unit the last press found (empty when none).
    std::string m_lastUnitIdentity;
    // The last run's final status: the worker's final code, or 0 once a repeated read-back
    // confirmed the version (g_nUpdateStatus keeps the worker's code). 1000 from the press
    // until the run's status is final.
    std::atomic<int32_t> m_lastFinalStatus{0};
    // Where the last press's settings check stands; read by front ends from any thread.
    std::atomic<SettingsCheckResult> m_lastCheck{SettingsCheckResult::NotRun};
    // Why the last press's settings check last failed: the command the unit refused (empty
    // when the failure was not a command's) and the failure's code. Nothing when it did not fail.
    struct CheckFailureFacts {
        std::string command;
        int32_t code = 0;
    };
    std::optional<CheckFailureFacts> m_lastCheckFailure;
    // Who signed the package this dialog sends (set by the package check).
    PackageTrust m_packageTrust;
    // What the last package check found; a press with a refused package opens no port.
    PackageCheck m_packageCheck;
    // Why ReadControlFile refused the file (names it and the error); empty when it read it.
    std::string m_controlFileProblem;
    // Lines the version box adds on the package (a resource package left unloaded).
    std::vector<std::u16string> m_packageNotes;
    // Which versions a run may send (set by the front end), and what the last press's
    // version check found.
    VersionPolicy m_versionPolicy;
    VersionCheck m_lastVersionCheck;

private:
    int32_t DiscoverUnit();
    // Before the wait request: the version rule, with the unit's version asked when the
    // rule needs it. False when it refuses the package (its box has been shown).
    bool CheckUnitVersion();
    void RunUpdate();
    void ReportResult(int32_t status);
    void PostUpdateCheckMessage();

    IDialogView* m_view;
    FirmwareImageBytes m_firmImage;
    bool m_firmImagePinned = false;
    std::string m_controlFileBytes;   // the control file as ReadControlFile parsed it
    std::optional<std::filesystem::path> m_trustedKeyFolder;
    std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> m_heldPackageFiles;
    std::thread m_worker;
    std::unique_ptr<vlx::HeldUnitLock> m_runLock;
};

// Body of the update worker thread.
uint32_t UpdateThreadProc(void* pParam);
