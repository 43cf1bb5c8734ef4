#pragma once
// What the dialog core needs of a window: the Qt window, the terminal front end and the
// tests each implement it. Every call except postToDialog is made on the dialog thread.
#include <cstdint>
#include <functional>
#include <string>

// Control ids of dialog 102.
inline constexpr int IDC_CLOSE = 1;        // "閉じる" (IDOK)
inline constexpr int IDC_UPDATE = 1000;    // "アップデート"
inline constexpr int IDC_PROGRESS = 1001;
inline constexpr int IDC_MESSAGE = 1002;   // the message area
inline constexpr int IDC_VERSION = 1003;   // the version link

inline constexpr uintptr_t UPDATE_TIMER_ID = 1234;
inline constexpr uint32_t WM_USER_POST_UPDATE = 0x400 + 1; // 1025

class IDialogView {
public:
    virtual ~IDialogView() = default;
    virtual void setWindowTitle(const std::u16string& title) = 0;
    virtual void setMessageText(const std::u16string& text) = 0;
    virtual std::u16string messageText() const = 0;
    virtual void enableControl(int id, bool enabled) = 0;
    virtual void setProgressRange(int low, int high) = 0;
    virtual void setProgressPos(int pos) = 0;
    // A periodic timer; each expiry is delivered as OnTimer(id) by pumpMessages or the
    // front end's own event loop.
    virtual void startTimer(uintptr_t id, uint32_t periodMs) = 0;
    virtual void stopTimer(uintptr_t id) = 0;
    // Queues a call to run later on the dialog thread (a posted window message).
    // Callable from any thread.
    virtual void postToDialog(std::function<void()> call) = 0;
    // Runs everything that is due on the dialog thread (timer ticks, queued calls, painting)
    // and returns when nothing more is waiting.
    virtual void pumpMessages() = 0;
    // Asked once discovery has found the unit, before the first request goes out: false
    // declines the run (the user asked to stop while discovery ran), and nothing is sent.
    // A front end that says true counts the run as started from here on.
    virtual bool mayStartRun() { return true; }
};
