#include "ui/terminal/GangView.h"

#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "station/RunFailure.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int kBarWidth = 20;
constexpr int kHeadWidth = 4 + 9;   // the slot and the serial
constexpr int kPhaseWidth = 10;
constexpr int kFiguresWidth = 19;   // " 100%" and the rate's 14 columns
constexpr int kFullMiddle = kPhaseWidth + 2 + kBarWidth + kFiguresWidth;
constexpr int kTimeWidth = 9;       // " 1234 s"
constexpr int kFullLine = kHeadWidth + kFullMiddle + kTimeWidth;
// Progress within a phase is drawn at most this often (eight transfers would otherwise
// redraw every slot line for each block of each unit); a new phase is drawn at once, and
// the once-a-second tick catches up.
constexpr uint64_t kProgressDrawMs = 200;

std::string seconds(int64_t ms, const char* format)
{
    char text[32];
    std::snprintf(text, sizeof text, format, static_cast<double>(ms) / 1000.0);
    return text;
}

std::string rateText(int64_t bytesPerSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f kB/s", static_cast<double>(bytesPerSecond) / 1000.0);
    return text;
}

// "OK", or "FAIL" with the final status (or what ended the run without one) and the reason.
std::string resultWord(const GangSlot& s)
{
    if (s.confirmed) return "OK";
    if (s.refused) return "REFUSED " + s.reason;
    const std::string ended = s.status ? std::to_string(*s.status) : s.outcome;
    return "FAIL " + ended + (s.reason.empty() || s.reason == ended ? std::string() : " " + s.reason);
}
} // namespace

std::string gangSlotLine(int slot, const GangSlot* s, int width)
{
    char head[32];
    std::snprintf(head, sizeof head, "%3d ", slot);
    std::string line = head;
    if (!s) {
        line += "-";
    } else {
        // Every busy or finished line has the same columns: slot, serial, the middle (the
        // phase, bar and figures, or the result in their place), the time. On a narrow
        // terminal the bar gives way first, then the end of the middle, so that the time
        // stays at the end of the line.
        const int usable = width > 1 ? width - 1 : kFullLine;
        const int middleWidth = std::clamp(usable - kHeadWidth - kTimeWidth, 0, kFullMiddle);
        const int barWidth = std::clamp(kBarWidth - (kFullMiddle - middleWidth), 0, kBarWidth);
        char serial[16];
        std::snprintf(serial, sizeof serial, "%-9s", s->serial.c_str());
        line += serial;
        std::string middle;
        if (s->done) {
            middle = vlx::shownText(resultWord(*s));
        } else {
            char phase[16];
            std::snprintf(phase, sizeof phase, "%-*s", kPhaseWidth, gangPhaseName(s->phase));
            middle = phase;
            const int percent = s->phase == GangPhase::Transfer || s->blockCount > 0 ? s->percent() : 0;
            const int filled = percent * barWidth / 100;
            middle += "[" + std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(barWidth - filled), '-') + "]";
            // The rate belongs to the transfer; once it is over the bar only says how much went.
            const bool moving = s->phase == GangPhase::Transfer && s->rate > 0;
            char figures[48];
            std::snprintf(figures, sizeof figures, " %3d%% %13s", percent, moving ? rateText(s->rate).c_str() : "");
            middle += figures;
        }
        middle.resize(static_cast<size_t>(middleWidth), ' ');
        line += middle + seconds(s->elapsedMs, " %6.0f s");
    }
    if (width > 1 && line.size() >= static_cast<size_t>(width)) line.resize(static_cast<size_t>(width - 1));
    return line;
}

std::string gangResultLine(const GangSlot& s)
{
    std::string line = vlx::TranslateFormat("slot %s unit %s: %s", std::to_string(s.slot), s.identity, resultWord(s));
    if (!s.confirmed && !s.refused && !s.reason.empty()) line += " — " + runReasonText(s.reason, s.detail);
    if (!s.confirmed && !s.text.empty()) {
        // Box texts come in several lines; the result stays on one.
        std::string text = s.text;
        std::replace(text.begin(), text.end(), '\n', ' ');
        line += " " + text;
    }
    if (s.attempt > 1)
        line += vlx::TranslateFormat(", run %s of this unit", std::to_string(s.attempt));
    // The unit's identity is its USB serial number, and the worker's texts quote the unit:
    // the line is shown with their control characters escaped.
    return vlx::shownText(line + seconds(s.elapsedMs, " %.1f s"));
}

std::string gangEventLine(const GangSlot& s)
{
    std::string line =
        vlx::TranslateFormat("slot %s unit %s: %s", std::to_string(s.slot), s.identity, gangPhaseName(s.phase));
    if (s.phase == GangPhase::Transfer && s.blockCount > 0)
        line += " " + std::to_string(s.percent()) + "%" + (s.rate > 0 ? " " + rateText(s.rate) : std::string());
    return vlx::shownText(line + seconds(s.elapsedMs, " %.1f s"));
}

GangView::GangView(GuardedOutput& out, GuardedOutput& err, int slots, Mode mode, const SlotBoard* board)
    : m_out(out), m_err(err), m_slots(slots), m_mode(mode), m_board(board)
{
}

void GangView::unitsAttached(const std::vector<UnitWatch::Unit>&)
{
    // A unit taken out keeps its result on its slot's line; another unit plugged in frees it.
    if (m_board) redraw();
}

void GangView::slotChanged(const GangSlot& slot)
{
    const GangSlot before = m_state.count(slot.slot) ? m_state[slot.slot] : GangSlot{};
    m_state[slot.slot] = slot;
    if (m_mode.live) {
        const bool sameStep = before.identity == slot.identity && !before.done && before.phase == slot.phase;
        if (!sameStep || vlx::clock().tickMs() - m_lastDrawMs >= kProgressDrawMs) redraw();
        return;
    }
    // Plain lines: every change of phase; the transfer every 10 %.
    const bool newRun = before.identity != slot.identity || before.done;
    const int step = slot.percent() / 10;
    if (newRun || before.phase != slot.phase) {
        m_lastPercentStep[slot.slot] = step;
        m_out.write(gangEventLine(slot) + "\n");
    } else if (slot.phase == GangPhase::Transfer && step != m_lastPercentStep[slot.slot]) {
        m_lastPercentStep[slot.slot] = step;
        m_out.write(gangEventLine(slot) + "\n");
    }
}

void GangView::slotFinished(const GangSlot& slot)
{
    m_state[slot.slot] = slot;
    if (slot.quiet) {
        if (m_mode.live) redraw();
        return;
    }
    printAbove(gangResultLine(slot) + "\n", false);
}

void GangView::workerEvent(const GangSlot&, const std::string& line)
{
    if (m_mode.forwardEvents) printAbove(line + "\n", true);
}

void GangView::notice(const std::string& text)
{
    // The station's notices quote the plant's server and the release it holds.
    printAbove("vlx730-update: " + vlx::shownText(text) + "\n", true);
}

void GangView::tick()
{
    if (!m_mode.live) return;
    // The busy slots' clocks move on even when their workers say nothing (the restart wait).
    const uint64_t now = vlx::clock().tickMs();
    for (auto& [slot, s] : m_state)
        if (!s.done && now >= s.startedMs) s.elapsedMs = static_cast<int64_t>(now - s.startedMs);
    redraw();
}

void GangView::close()
{
    // The last picture stays; what follows is printed under it, not after an echoed ^C.
    if (m_mode.live && m_drawn > 0 && m_echoUnder.exchange(false)) m_out.write("\n");
    m_drawn = 0;
}

void GangView::printAbove(const std::string& text, bool toErr)
{
    if (!m_mode.live) {
        (toErr ? m_err : m_out).write(text);
        return;
    }
    // Up to the first slot line, clear to the end of the screen, the text, the slots again.
    std::string frame;
    if (m_drawn > 0) {
        frame += "\x1b[" + std::to_string(m_drawn) + "A\r\x1b[J";
        m_echoUnder = false;   // cleared with the rest of the screen
    }
    m_drawn = 0;
    m_out.write(frame);
    (toErr ? m_err : m_out).write(text);
    redraw();
}

void GangView::redraw()
{
    if (!m_mode.live) return;
    std::string frame;
    if (m_drawn > 0) frame += "\x1b[" + std::to_string(m_drawn) + "A";
    std::vector<int> slots;
    if (m_board) slots = m_board->slots();
    else
        for (int slot = 1; slot <= m_slots; ++slot) slots.push_back(slot);
    for (const int slot : slots) {
        const GangSlot* state = nullptr;
        if (m_board) {
            const Tile* tile = m_board->find(slot);
            if (tile && tile->state != TileState::Empty) {
                state = &tile->run;
                // The board's clocks move on the supervisor's ticks; this view's own copy is newer.
                if (const auto it = m_state.find(slot); it != m_state.end() && it->second.identity == tile->run.identity)
                    state = &it->second;
            }
        } else if (const auto it = m_state.find(slot); it != m_state.end()) {
            state = &it->second;
        }
        frame += "\r\x1b[2K" + gangSlotLine(slot, state, m_mode.width) + "\n";
    }
    m_drawn = static_cast<int>(slots.size());
    m_lastDrawMs = vlx::clock().tickMs();
    m_out.write(frame);
}
