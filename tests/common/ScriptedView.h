#pragma once
// A view and message-box host for dialog-core tests: records every text, box and control
// change, answers Yes/No boxes from a script, and runs timers and posted calls when the
// core pumps messages.
#include "app/Application.h"
#include "app/DialogView.h"
#include "app/MessageBox.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RecordedBox {
    std::u16string caption;
    std::u16string text;
    uint32_t type;
    int answer;
};

class ScriptedView : public IDialogView, public IMessageBoxHost {
public:
    // Timer ticks are delivered to this callback (usually the dialog's OnTimer).
    std::function<void(uintptr_t)> onTimer;

    void setWindowTitle(const std::u16string& t) override { std::lock_guard l(m); title = t; }
    void setMessageText(const std::u16string& t) override
    {
        std::lock_guard l(m);
        message = t;
        messageHistory.push_back(t);
    }
    std::u16string messageText() const override { std::lock_guard l(m); return message; }
    void enableControl(int id, bool en) override { std::lock_guard l(m); enabled[id] = en; }
    void setProgressRange(int lo, int hi) override { std::lock_guard l(m); rangeLow = lo; rangeHigh = hi; }
    void setProgressPos(int pos) override { std::lock_guard l(m); progress = pos; progressHistory.push_back(pos); }
    void startTimer(uintptr_t id, uint32_t periodMs) override { std::lock_guard l(m); timers[id] = periodMs; }
    void stopTimer(uintptr_t id) override { std::lock_guard l(m); timers.erase(id); }
    void postToDialog(std::function<void()> call) override { std::lock_guard l(m); posted.push_back(std::move(call)); }
    void pumpMessages() override
    {
        ++pumps;
        if (tickEveryPump && onTimer) {
            std::vector<uintptr_t> ids;
            { std::lock_guard l(m); for (auto& [id, p] : timers) ids.push_back(id); }
            for (auto id : ids) onTimer(id);
        }
        if (runPostedWhilePumping) runPosted();
    }
    // Runs the queued calls (as the front end's event loop would after a handler returns).
    void runPosted()
    {
        for (;;) {
            std::function<void()> call;
            {
                std::lock_guard l(m);
                if (posted.empty()) return;
                call = std::move(posted.front());
                posted.pop_front();
            }
            call();
        }
    }
    size_t postedCount() const { std::lock_guard l(m); return posted.size(); }

    int showMessageBox(const std::u16string& caption, const std::u16string& text, uint32_t type) override
    {
        std::lock_guard l(m);
        int answer = IDOK;
        if ((type & MB_TYPEMASK) == MB_YESNO) {
            answer = IDNO;
            if (!yesNoAnswers.empty()) {
                answer = yesNoAnswers.front();
                yesNoAnswers.pop_front();
            }
        }
        boxes.push_back({caption, text, type, answer});
        return answer;
    }
    std::vector<RecordedBox> boxesCopy() const { std::lock_guard l(m); return boxes; }

    mutable std::mutex m;
    std::u16string title;
    std::u16string message;
    std::vector<std::u16string> messageHistory;
    std::map<int, bool> enabled;
    int rangeLow = 0, rangeHigh = 0, progress = -1;
    std::vector<int> progressHistory;
    std::map<uintptr_t, uint32_t> timers;
    std::deque<std::function<void()>> posted;
    std::deque<int> yesNoAnswers; // answers to Yes/No boxes, in order; No once used up
    std::vector<RecordedBox> boxes;
    bool tickEveryPump = false;
    bool runPostedWhilePumping = false;
    int pumps = 0;
};

// Installs a ScriptedView as the application's message-box host for the lifetime of a test.
class ScopedBoxHost {
public:
    explicit ScopedBoxHost(IMessageBoxHost& h) { theApp().SetMessageBoxHost(&h); }
    ~ScopedBoxHost() { theApp().SetMessageBoxHost(nullptr); }
};
