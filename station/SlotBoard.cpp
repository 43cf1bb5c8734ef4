#include "station/SlotBoard.h"

#include "platform/TranslatedText.h"
#include "station/RunFailure.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace {

// Padded to seven places so that log lines align: 12345 ms gives "   12.3 s".
std::string secondsText(int64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%7.1f s", static_cast<double>(ms) / 1000.0);
    return text;
}

// A run in one of these states has not ended yet, so unitsAttached() leaves its tile alone.
bool busy(TileState state)
{
    return state == TileState::Running || state == TileState::Restarting || state == TileState::Checking;
}

// The unit is still written to: its leaving now ends the run. (It leaves by itself to restart.)
bool inTransfer(GangPhase phase)
{
    return phase == GangPhase::Transfer || phase == GangPhase::Pause;
}

} // namespace

const char* tileStateName(TileState state)
{
    switch (state) {
    case TileState::Empty: return "empty";
    case TileState::Running: return "running";
    case TileState::Restarting: return "restarting";
    case TileState::Checking: return "checking";
    case TileState::Pass: return "pass";
    case TileState::Fail: return "fail";
    case TileState::Refused: return "refused";
    }
    return "empty";
}

TileState tileStateOf(const GangSlot& run)
{
    // The order decides: a refusal wins over the other flags, and a quiet run shows as empty only
    // when it was not confirmed.
    if (run.done) {
        if (run.refused) return TileState::Refused;
        if (run.confirmed) return TileState::Pass;
        // Stopped by the station before its run began: nothing happened to the unit.
        if (run.quiet) return TileState::Empty;
        return TileState::Fail;
    }
    switch (run.phase) {
    case GangPhase::Restart:
    case GangPhase::ReadBack: return TileState::Restarting;
    case GangPhase::Check: return TileState::Checking;
    default: return TileState::Running;
    }
}

SlotBoard::SlotBoard(PortSlots ports, int minimumSlots, GangDisplay* next)
    : m_ports(std::move(ports)), m_minimumSlots(minimumSlots), m_next(next)
{
}

int SlotBoard::slotOf(const UnitWatch::Unit& unit)
{
    if (unit.port.empty()) {
        // A unit whose port cannot be told: the lowest slot of no port that holds nothing
        // else, so that such units do not use up the numbers.
        const auto ports = m_ports.known();
        for (int slot = 1;; ++slot) {
            if (std::find(ports.begin(), ports.end(), slot) != ports.end()) continue;
            const Tile* t = find(slot);
            if (!t || t->state == TileState::Empty || t->run.identity == unit.identity ||
                (!busy(t->state) && !present(t->run.identity)))
                return tileOf(slot).slot;
        }
    }
    const int slot = m_ports.slotOf(unit.port);
    Tile& t = tileOf(slot);
    if (t.port.empty() && !unit.port.empty()) t.port = unit.port;
    return slot;
}

Tile& SlotBoard::tileOf(int slot)
{
    // An existing tile comes back untouched. References into a std::map survive later insertions,
    // so callers may hold on to theirs.
    auto [it, added] = m_tiles.try_emplace(slot);
    if (added) {
        it->second.slot = slot;
        it->second.port = m_ports.portOf(slot);
        it->second.named = m_ports.isNamed(slot);
    }
    return it->second;
}

void SlotBoard::changed(Tile& tile)
{
    // Counted before the call, so the listener sees the new number.
    ++tile.changes;
    if (onTileChanged) onTileChanged(tile);
}

void SlotBoard::addLog(Tile& tile, std::string line)
{
    if (tile.log.size() >= kMaxLogLines) tile.log.erase(tile.log.begin());
    tile.log.push_back(std::move(line));
}

void SlotBoard::slotChanged(const GangSlot& slot)
{
    Tile& t = tileOf(slot.slot);
    const bool newRun = t.run.identity != slot.identity || t.run.done || t.state == TileState::Empty;
    if (newRun) {
        raiseHeldAlarms(t.slot);
        startCountsOnLotChange();
        t.log.clear();
        t.takeOut = false;
        t.removed = false;
        m_goneInTransfer.erase(t.slot);
        m_endedSinceScan.erase(t.slot);
        addLog(t, secondsText(slot.elapsedMs) + "  unit " + slot.serial +
                      (slot.attempt > 1 ? ", run " + std::to_string(slot.attempt) : std::string()));
    }
    // The log says each new phase, and the transfer every 10 %.
    if (newRun || t.run.phase != slot.phase || (slot.phase == GangPhase::Transfer && slot.percent() / 10 != t.run.percent() / 10))
        addLog(t, secondsText(slot.elapsedMs) + "  " + gangPhaseName(slot.phase) +
                      (slot.phase == GangPhase::Transfer && slot.blockCount > 0 ? " " + std::to_string(slot.percent()) + "%"
                                                                                : std::string()));
    t.run = slot;
    t.state = tileStateOf(slot);
    changed(t);
    if (m_next) m_next->slotChanged(slot);
}

void SlotBoard::slotFinished(const GangSlot& slot)
{
    Tile& t = tileOf(slot.slot);
    raiseHeldAlarms(t.slot);
    const bool endedInTransfer = t.run.identity == slot.identity && !t.run.done && inTransfer(t.run.phase);
    t.run = slot;
    t.state = tileStateOf(slot);
    t.removed = false;
    // A finished unit sits in its port until a scan says it is gone; a refused one is tried again.
    t.takeOut = t.state == TileState::Pass || t.state == TileState::Fail;
    std::string result = std::string(tileStateName(t.state));
    // A failure says why: its reason code and particulars, then the operator's text.
    const bool failedWithReason = t.state == TileState::Fail && !slot.reason.empty();
    if (failedWithReason) result += " " + slot.reason + (slot.detail.empty() ? std::string() : " " + slot.detail);
    else if (slot.status) result += " " + std::to_string(*slot.status);
    else if (!slot.confirmed && !slot.outcome.empty()) result += " " + slot.outcome;
    if (!slot.quiet) addLog(t, secondsText(slot.elapsedMs) + "  " + result);
    if (failedWithReason && !slot.quiet) addLog(t, runReasonText(slot.reason, slot.detail));
    if (!slot.text.empty()) addLog(t, slot.text);
    count(t);
    m_endedSinceScan.erase(t.slot);
    if (t.state == TileState::Fail && endedInTransfer) {
        // The worker may tell of the failure before the scan tells of the unit's leaving.
        if (m_goneInTransfer.count(t.slot)) markRemoved(t);
        else m_endedSinceScan.insert(t.slot);
    }
    m_goneInTransfer.erase(t.slot);
    changed(t);
    std::vector<StationAlarm> alarms = alarmsOf(t);
    if (m_endedSinceScan.count(t.slot)) m_heldAlarms[t.slot] = std::move(alarms);
    else
        for (const auto& alarm : alarms)
            if (onAlarm) onAlarm(alarm);
    if (m_next) m_next->slotFinished(slot);
}

std::vector<StationAlarm> SlotBoard::alarmsOf(const Tile& t) const
{
    std::vector<StationAlarm> alarms;
    StationAlarm alarm;
    alarm.slot = t.slot;
    alarm.run = t.run;
    alarm.removed = t.removed;
    alarm.failedInARow = t.failedInARow;
    if (raisesAlarm(t.run)) alarms.push_back(alarm);
    if (t.state == TileState::Fail && t.failedInARow == kSuspectSlotFailures) {
        alarm.kind = AlarmKind::SuspectSlot;
        alarms.push_back(alarm);
    }
    return alarms;
}

void SlotBoard::raiseHeldAlarms(int slot)
{
    for (auto it = m_heldAlarms.begin(); it != m_heldAlarms.end();) {
        if (slot >= 0 && it->first != slot) {
            ++it;
            continue;
        }
        const std::vector<StationAlarm> alarms = std::move(it->second);
        it = m_heldAlarms.erase(it);
        for (const auto& alarm : alarms)
            if (onAlarm) onAlarm(alarm);
    }
}

void SlotBoard::count(Tile& t)
{
    if (t.state == TileState::Pass) {
        ++t.passed;
        t.failedInARow = 0;
    } else if (t.state == TileState::Fail) {
        ++t.failed;
        // Said once, as the slot becomes suspect; the tile shows it until the slot passes a unit.
        if (++t.failedInARow == kSuspectSlotFailures && m_next)
            m_next->notice(vlx::TranslateFormat("slot %s failed %s times in a row: check its cable and socket",
                                                std::to_string(t.slot), std::to_string(t.failedInARow)));
    }
}

void SlotBoard::startCountsOnLotChange()
{
    if (!lotNow) return;
    std::string lot = lotNow();
    if (lot == m_countedLot) return;
    m_countedLot = std::move(lot);
    for (auto& [slot, t] : m_tiles) {
        if (t.passed == 0 && t.failed == 0) continue;
        t.passed = t.failed = t.failedInARow = 0;
        changed(t);
    }
}

void SlotBoard::markRemoved(Tile& t)
{
    t.removed = true;
    t.takeOut = false;
    if (const auto held = m_heldAlarms.find(t.slot); held != m_heldAlarms.end())
        for (auto& alarm : held->second) alarm.removed = true;
    addLog(t, secondsText(t.run.elapsedMs) + "  removed after block " + std::to_string(t.run.blocksDone) + " of " +
                  std::to_string(t.run.blockCount));
}

void SlotBoard::workerEvent(const GangSlot& slot, const std::string& line)
{
    if (m_next) m_next->workerEvent(slot, line);
}

void SlotBoard::notice(const std::string& text)
{
    if (m_next) m_next->notice(text);
}

void SlotBoard::tick()
{
    // A look at the units that could not be made does not keep an alarm back for long.
    raiseHeldAlarms(-1);
    if (m_next) m_next->tick();
}

void SlotBoard::unitsAttached(const std::vector<UnitWatch::Unit>& units)
{
    m_present.clear();
    for (const auto& u : units) m_present.insert(u.identity);
    for (const auto& u : units) {
        Tile& t = tileOf(slotOf(u));   // a port gets its number when first seen
        // Another unit plugged in where the last run's result stayed: the slot waits for its run.
        if (t.state != TileState::Empty && !busy(t.state) && t.run.identity != u.identity) {
            t.state = TileState::Empty;
            t.takeOut = false;
            t.removed = false;
            m_endedSinceScan.erase(t.slot);
            changed(t);
        }
    }
    for (auto& [slot, t] : m_tiles) {
        const bool in = present(t.run.identity);
        if (busy(t.state)) {
            if (!in && inTransfer(t.run.phase)) m_goneInTransfer.insert(slot);
            continue;
        }
        if (t.state == TileState::Empty) continue;
        // A finished unit taken out keeps its result on the tile, so that nobody misses a
        // failure; only whether it still sits in the port changes.
        bool change = false;
        if (!in && m_endedSinceScan.count(slot)) {
            markRemoved(t);
            change = true;
        }
        if (t.takeOut && !in) {
            t.takeOut = false;
            change = true;
        }
        if (change) changed(t);
    }
    m_endedSinceScan.clear();
    raiseHeldAlarms(-1);
    if (m_next) m_next->unitsAttached(units);
}

std::vector<int> SlotBoard::slots() const
{
    // The set drops duplicates and sorts: a minimum of 4 and a known port 7 give 1, 2, 3, 4, 7.
    std::set<int> all;
    for (int slot = 1; slot <= m_minimumSlots; ++slot) all.insert(slot);
    for (const int slot : m_ports.known()) all.insert(slot);
    for (const auto& [slot, t] : m_tiles) all.insert(slot);
    return {all.begin(), all.end()};
}

Tile SlotBoard::tile(int slot) const
{
    if (const Tile* t = find(slot)) return *t;
    // Built for the caller and not stored, so asking about a slot does not add it to the board.
    Tile t;
    t.slot = slot;
    t.port = m_ports.portOf(slot);
    t.named = m_ports.isNamed(slot);
    return t;
}

const Tile* SlotBoard::find(int slot) const
{
    const auto it = m_tiles.find(slot);
    return it == m_tiles.end() ? nullptr : &it->second;
}
