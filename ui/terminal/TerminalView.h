#pragma once
// The dialog as text: every message-area text and every message box is printed in order;
// Yes/No boxes are asked on a terminal or answered from the command line's counts.
#include "app/Application.h"
#include "app/DialogView.h"
#include "ui/terminal/GuardedOutput.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CVLX730NANEFirmUpdateDlg;

class TerminalView final : public IDialogView, public IMessageBoxHost {
public:
    struct Answers {
        int verifyRetries = 0;
        int checkRetries = 0;
    };
    // Texts go to `out`, notices about interrupts to `err`; either may break on the way.
    TerminalView(GuardedOutput& out, GuardedOutput& err, std::FILE* in, Answers answers);

    void setDialog(CVLX730NANEFirmUpdateDlg* dlg) { m_dlg = dlg; }

    void setWindowTitle(const std::u16string& title) override;
    void setMessageText(const std::u16string& text) override;
    std::u16string messageText() const override;
    void enableControl(int id, bool enabled) override;
    void setProgressRange(int low, int high) override;
    void setProgressPos(int pos) override;
    void startTimer(uintptr_t id, uint32_t periodMs) override;
    void stopTimer(uintptr_t id) override;
    void postToDialog(std::function<void()> call) override;
    void pumpMessages() override;
    int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) override;

    // Runs the queued calls, as an event loop would once the button's handler returned.
    void runPosted();

    // The run gate. A run counts as in progress from mayStartRun until the update timer
    // stops. closeGateUnlessRunning() is the interrupt's side: it returns true when a run is
    // in progress; otherwise it makes every later mayStartRun say no and returns false, so
    // that an interrupt during discovery can never be followed by a run.
    bool mayStartRun() override;
    bool closeGateUnlessRunning();
    // Lets no later run start (a station that stops after the current unit).
    void closeGate();

    // While held, texts are kept instead of printed; release prints them, drop forgets them
    // (a station's repeated refusal is reported once).
    void holdOutput();
    void releaseHeld();
    void dropHeld();
    // Gives the Yes/No answers of the command line back (each unit of a station gets them all).
    void resetAnswers();

    const std::u16string& title() const { return m_title; }
    std::vector<std::u16string> boxTexts() const;
    // Forgets the boxes shown so far (a station starts each unit's report afresh).
    void clearBoxTexts();
    // True while the run's worker writes, restarts or reads back the unit (the update
    // timer runs exactly that long). Callable from any thread.
    bool runInProgress() const { return m_runInProgress.load(); }
    // Prints one line on the error stream; an open progress bar is ended first so that it
    // stays readable. Callable from any thread.
    void printNotice(const std::string& line);

private:
    struct Timer {
        uint32_t periodMs;
        uint64_t nextDueMs;
    };
    void printLine(const std::string& line);
    void drawProgress();
    void clearProgressLine();
    bool askOnTerminal(const std::string& prompt);

    GuardedOutput& m_out;
    GuardedOutput& m_err;
    std::FILE* m_in;
    const Answers m_initialAnswers;
    Answers m_answers;
    bool m_interactiveIn;
    bool m_interactiveOut;
    CVLX730NANEFirmUpdateDlg* m_dlg = nullptr;

    mutable std::mutex m_mutex;
    std::u16string m_title;
    std::u16string m_message;
    std::vector<std::u16string> m_boxes;
    std::map<uintptr_t, Timer> m_timers;
    std::deque<std::function<void()>> m_posted;
    bool m_inPostedHandler = false;
    std::atomic<bool> m_runInProgress{false};
    bool m_gateClosed = false;          // guarded by m_mutex
    bool m_holding = false;
    std::vector<std::string> m_held;
    bool m_progressShown = false;
    bool m_progressFinished = false;
    uint64_t m_transferStartMs = 0;
};
