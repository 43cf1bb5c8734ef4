// Handler of message 1025: the settings check after a confirmed update.
#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "check/FtpSettingsCheck.h"
#include "check/SettingsCheckError.h"
#include "log/LogChannel.h"
#include "platform/Clock.h"

namespace {

constexpr int kQuietAttempts = 3;   // failures retried before the user is asked
constexpr uint32_t kRetryPauseMs = 500;

// The reason an attempt gave up goes to the log: the failure's text and code only, never the
// values of a reply (they hold passwords).
halvik::com::CheckFailure logCheckFailure(const std::exception_ptr& failure)
{
    auto reason = halvik::com::describeCheckFailure(failure);
    // The code goes first: a record holds 76 characters, and a long text is cut at its end.
    LogLineF("Settings check (code %d): %s", reason.code, reason.text.c_str());
    return reason;
}

} // namespace

intptr_t CVLX730NANEFirmUpdateDlg::OnPostUpdateCheck(uintptr_t /*wParam*/, intptr_t /*lParam*/)
{
    bool advisory = false;
    bool checkedOnce = false;
    int failures = 0;
    m_lastCheck.store(SettingsCheckResult::Running);
    for (;;) {
        bool checked = false;
        try {
            advisory = halvik::com::ftpSettingsNeedGuidance(m_dwSerial.load());
            checked = true;
        } catch (...) {
            // Every kind of failure (result, failed command, other exception) is retried alike.
            const auto reason = logCheckFailure(std::current_exception());
            m_lastCheckFailure = CheckFailureFacts{reason.command, reason.code};
        }
        if (checked) {
            checkedOnce = true;
            if (m_view) m_view->setMessageText(LoadString(StringId::UpdateSucceeded));
            break;
        }
        ++failures;
        if (failures < kQuietAttempts) {
            vlx::clock().sleepMs(kRetryPauseMs);
            continue;
        }
        // The count is not reset: after a Yes, the next failure asks again at once.
        const std::u16string question =
            LoadString(StringId::VersionUnconfirmed) + u"\n\n" + LoadString(StringId::AskVersionRetry);
        if (AfxMessageBox(question, MB_YESNO) != IDYES) break;
    }
    // A check that gave up shows the same box as one that found nothing to advise, but it
    // is not reported as "no advisory needed": nothing is known of the settings.
    AfxMessageBox(LoadString(advisory ? StringId::FtpHttpAdvisory : StringId::UpdateSucceeded), MB_ICONINFORMATION);
    if (checkedOnce) m_lastAdvisory = advisory;
    else m_lastAdvisory.reset();
    m_lastCheck.store(!checkedOnce ? SettingsCheckResult::GaveUp
                      : advisory   ? SettingsCheckResult::Advisory
                                   : SettingsCheckResult::NoAdvisory);
    return 0;
}
