/*
 * Shows the update dialog on a terminal: texts and boxes become printed lines, and the update
 * timer redraws a progress bar from the dialog's block counters. Somebody has to keep calling
 * pumpMessages, which fires the due timers and then runs the calls queued by postToDialog. One
 * non-recursive mutex guards the texts, timers, queue and run gate, so it is released before
 * OnTimer or a queued call runs, as these may call back into the view. The private print and
 * progress helpers expect it to be held already.
 */
#include "ui/terminal/TerminalView.h"

#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Text.h"

#include <unistd.h>
#include <utility>

namespace {
constexpr int kBarWidth = 30;
// Each block counts as this many bytes in the rate and the time left, even a shorter last one.
constexpr int32_t kBlockSize = 4096;
} // namespace

// The two outputs are kept by reference and must outlive the view. Whether input and output are
// terminals is settled once, here; a null `in` means that questions are answered from the counts.
TerminalView::TerminalView(GuardedOutput& out, GuardedOutput& err, std::FILE* in, Answers answers)
    : m_out(out), m_err(err), m_in(in), m_initialAnswers(answers), m_answers(answers), m_interactiveIn(in && ::isatty(::fileno(in))),
      m_interactiveOut(::isatty(::fileno(out.file())))
{
}

void TerminalView::printLine(const std::string& line)
{
    // Called with m_mutex held.
    if (m_holding) {
        m_held.push_back(line);
        return;
    }
    // The bar is wiped rather than moved; the next tick of the update timer draws it again below
    // this line.
    clearProgressLine();
    m_out.write(line + "\n");
}

// The gate is read and the run marked under one lock, so an interrupt either sees this run or has
// closed the gate before it. Nothing in this class opens a closed gate again.
bool TerminalView::mayStartRun()
{
    std::lock_guard lock(m_mutex);
    if (m_gateClosed) return false;
    m_runInProgress.store(true);
    return true;
}

bool TerminalView::closeGateUnlessRunning()
{
    std::lock_guard lock(m_mutex);
    if (m_runInProgress.load()) return true;
    m_gateClosed = true;
    return false;
}

void TerminalView::closeGate()
{
    std::lock_guard lock(m_mutex);
    m_gateClosed = true;
}

void TerminalView::holdOutput()
{
    std::lock_guard lock(m_mutex);
    m_holding = true;
}

void TerminalView::releaseHeld()
{
    std::lock_guard lock(m_mutex);
    // Cleared first, or printLine would put every line straight back into m_held.
    m_holding = false;
    for (const auto& line : std::exchange(m_held, {})) printLine(line);
}

// Only the printing is lost: box and message texts were stored when they arrived and still reach
// boxTexts and messageText.
void TerminalView::dropHeld()
{
    std::lock_guard lock(m_mutex);
    m_holding = false;
    m_held.clear();
}

void TerminalView::resetAnswers()
{
    std::lock_guard lock(m_mutex);
    m_answers = m_initialAnswers;
}

// Does not look at m_holding, so a notice appears even while other texts are held back.
void TerminalView::printNotice(const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (m_progressShown) {
        m_out.write("\n");
        m_progressShown = false;
    }
    m_err.write(line + "\n");
}

void TerminalView::setWindowTitle(const std::u16string& title)
{
    std::lock_guard lock(m_mutex);
    m_title = title;
}

void TerminalView::setMessageText(const std::u16string& text)
{
    std::lock_guard lock(m_mutex);
    m_message = text;
    // The dialog's instruction ends with a press of its update button, which a terminal does
    // not have: it stays the message area's text (the JSON line's "area") but is not printed.
    if (!text.empty() && text != LoadString(StringId::Instruction)) printLine(vlx::toUtf8(text));
}

std::u16string TerminalView::messageText() const
{
    std::lock_guard lock(m_mutex);
    return m_message;
}

// These stay empty because drawProgress takes its numbers from the dialog's own counters.
void TerminalView::enableControl(int, bool) {}
void TerminalView::setProgressRange(int, int) {}
void TerminalView::setProgressPos(int) {}

void TerminalView::startTimer(uintptr_t id, uint32_t periodMs)
{
    std::lock_guard lock(m_mutex);
    m_timers[id] = Timer{periodMs, vlx::clock().tickMs() + periodMs};
    // The update timer starts just before the worker, so the transfer is timed from here.
    if (id == UPDATE_TIMER_ID) {
        m_transferStartMs = vlx::clock().tickMs();
        m_progressFinished = false;
        m_runInProgress.store(true);
    }
}

void TerminalView::stopTimer(uintptr_t id)
{
    std::lock_guard lock(m_mutex);
    m_timers.erase(id);
    if (id == UPDATE_TIMER_ID) m_runInProgress.store(false);
    // Wipes a bar that was left unfinished; a completed one has already reset m_progressShown and
    // stays on screen.
    clearProgressLine();
}

void TerminalView::postToDialog(std::function<void()> call)
{
    std::lock_guard lock(m_mutex);
    m_posted.push_back(std::move(call));
}

void TerminalView::pumpMessages()
{
    std::vector<uintptr_t> due;
    {
        std::lock_guard lock(m_mutex);
        const uint64_t now = vlx::clock().tickMs();
        for (auto& [id, timer] : m_timers) {
            if (now >= timer.nextDueMs) {
                due.push_back(id);
                // Counted from now, so missed ticks are not made up: with a period of 100 ms, a
                // timer due at 1000 but pumped at 1350 fires once and is next due at 1450.
                timer.nextDueMs = now + timer.periodMs;
            }
        }
    }
    for (auto id : due) {
        if (m_dlg) m_dlg->OnTimer(id);
        // Drawn after OnTimer, even if that call stopped the timer, so the closing bar can still
        // appear.
        if (id == UPDATE_TIMER_ID) {
            std::lock_guard lock(m_mutex);
            drawProgress();
        }
    }
    runPosted();
}

// A handler may post further calls; the loop runs those too and returns only once the queue is
// empty.
void TerminalView::runPosted()
{
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard lock(m_mutex);
            if (m_posted.empty()) return;
            call = std::move(m_posted.front());
            m_posted.pop_front();
            // Yes/No questions asked from here belong to the settings check.
            m_inPostedHandler = true;
        }
        call();
        std::lock_guard lock(m_mutex);
        m_inPostedHandler = false;
    }
}

void TerminalView::drawProgress()
{
    // Called with m_mutex held; a bar only makes sense on a terminal.
    if (!m_interactiveOut || !m_dlg || m_progressFinished) return;
    const int32_t count = m_dlg->m_nBlockCount.load();
    const int32_t done = m_dlg->m_nBlockDone.load();
    // No block count is known yet, and the percentage below divides by it.
    if (count <= 0) return;
    // The last block's index is count - 1; a one-block image shows as done once the worker
    // has moved on from the transfer.
    const bool complete = (count > 1 && done >= count - 1) || g_nUpdateStatus.load() != UpdateStatus::Running;
    const int32_t shown = complete ? count : done;
    const double percent = static_cast<double>(shown) / count * 100.0;
    const double seconds = static_cast<double>(vlx::clock().tickMs() - m_transferStartMs) / 1000.0;
    const double bytesPerSec = seconds > 0 ? static_cast<double>(shown) * kBlockSize / seconds : 0.0;
    // Rounded down to whole characters: 3 of 8 blocks is 37.5 %, which gives 11 of the 30 places
    // and leaves 19 dots.
    const int filled = static_cast<int>(percent / 100.0 * kBarWidth);
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kBarWidth - filled), '.');
    char text[160];
    std::snprintf(text, sizeof text, "\r\033[K[%s] %d/%d blocks %3.0f%%  %.1f KiB/s", bar.c_str(), shown, count,
                  percent, bytesPerSec / 1024.0);
    std::string line = text;
    if (complete) {
        // The transfer is over: leave the final bar on its own line.
        line += '\n';
        m_progressFinished = true;
        m_progressShown = false;
    } else {
        // While the rate is still zero there is nothing to divide by, so no time left is shown.
        // With 3 of 8 blocks sent in 2 s the rate is 6144 bytes/s and the line says 3 s left.
        if (bytesPerSec > 0) {
            std::snprintf(text, sizeof text, "  %.0f s left", static_cast<double>(count - shown) * kBlockSize / bytesPerSec);
            line += text;
        }
        m_progressShown = true;
    }
    m_out.write(line);
}

void TerminalView::clearProgressLine()
{
    if (!m_progressShown) return;
    m_out.write("\r\033[K");
    m_progressShown = false;
}

bool TerminalView::askOnTerminal(const std::string& prompt)
{
    m_out.write(prompt + " [y/N] ");
    char line[64] = {};
    // End of input or a read error counts as No, as does any line not starting with y or Y.
    if (!std::fgets(line, sizeof line, m_in)) return false;
    return line[0] == 'y' || line[0] == 'Y';
}

int TerminalView::showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type)
{
    std::lock_guard lock(m_mutex);
    m_boxes.push_back(text);
    printLine("[" + vlx::toUtf8(caption) + "] " + vlx::toUtf8(text));
    if ((type & MB_TYPEMASK) != MB_YESNO) return IDOK;

    bool yes = false;
    if (m_interactiveIn) {
        yes = askOnTerminal(vlx::Translate("box", "はい") + "/" + vlx::Translate("box", "いいえ"));
    } else {
        // A reference, so that each Yes uses up one of the stored answers: with verifyRetries at 2
        // the replies are Yes, Yes, then No until resetAnswers.
        int& left = m_inPostedHandler ? m_answers.checkRetries : m_answers.verifyRetries;
        yes = left > 0;
        if (yes) --left;
        printLine("> " + vlx::Translate("box", yes ? "はい" : "いいえ"));
    }
    return yes ? IDYES : IDNO;
}

std::vector<std::u16string> TerminalView::boxTexts() const
{
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

void TerminalView::clearBoxTexts()
{
    std::lock_guard lock(m_mutex);
    m_boxes.clear();
}
