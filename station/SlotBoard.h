#pragma once
// The station's slots as the operator sees them, one tile per slot: which unit sits in it,
// how far its run is, and how it ended. Every front end of a gang station reads this one
// model (the terminal's slot lines, the station window's tiles), so they cannot disagree.
//
// The board stands between the supervisor and a front end's display: it is a GangDisplay
// that updates the tiles and passes every call on. It also gives the supervisor the slot of
// each unit, by the port it sits in (PortSlots). It lives on the supervisor's thread; a
// front end on another thread takes copies of tiles through onTileChanged.
#include "station/GangSupervisor.h"
#include "station/PortSlots.h"
#include "station/StationAlarm.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Empty: no unit since the station started, or another unit plugged in after the last run;
// the slot waits for that unit's run. A finished run's result stays on its tile after its unit
// is taken out, until another unit is plugged into the slot.
enum class TileState { Empty, Running, Restarting, Checking, Pass, Fail, Refused };

// The state's name in tests and properties: "empty", "running", ..., "pass", "fail", "refused".
const char* tileStateName(TileState state);
// Where a run stands or how it ended, as a tile shows it.
TileState tileStateOf(const GangSlot& run);

// This many failed runs in a row make a slot suspect: its cable or socket, more likely than
// its units.
constexpr int kSuspectSlotFailures = 3;

struct Tile {
    int slot = 0;
    std::string port;          // udev's ID_PATH of the port; empty until a unit was seen in it
    bool named = false;        // station.conf gives the port this number
    TileState state = TileState::Empty;
    bool takeOut = false;      // the run is over and its unit still sits in the port
    bool removed = false;      // the run failed because its unit went away during the transfer
    GangSlot run;              // the last run in this slot
    std::vector<std::string> log;   // that run's events and box texts, oldest first
    uint64_t changes = 0;      // counts every change, for views that redraw what changed only
    // The slot's runs since the station started, or since the lot changed.
    int passed = 0;
    int failed = 0;
    int failedInARow = 0;      // since the slot's last confirmed run
    bool suspect() const { return failedInARow >= kSuspectSlotFailures; }
};

class SlotBoard final : public GangDisplay {
public:
    // `minimumSlots` tiles are always shown (slots 1 to N), besides every named port's.
    // `next` gets every display call after the board has taken it (may be null).
    SlotBoard(PortSlots ports, int minimumSlots, GangDisplay* next = nullptr);

    void setNext(GangDisplay* next) { m_next = next; }

    // The slot of a unit: by its port, or by its identity when its port is unknown.
    int slotOf(const UnitWatch::Unit& unit);

    void slotChanged(const GangSlot& slot) override;
    void slotFinished(const GangSlot& slot) override;
    void workerEvent(const GangSlot& slot, const std::string& line) override;
    void notice(const std::string& text) override;
    void tick() override;
    void unitsAttached(const std::vector<UnitWatch::Unit>& units) override;

    // The slots to show, lowest first: 1 to N, every named port and every port seen.
    std::vector<int> slots() const;
    // The slot's tile; an empty one for a slot that has none yet.
    Tile tile(int slot) const;
    const Tile* find(int slot) const;

    // The lot the workers started now are given; the slots' counts start again when it changes.
    std::function<std::string()> lotNow;

    // Called after each change of a tile, with the tile as it is now.
    std::function<void(const Tile&)> onTileChanged;
    // Called for each alarm, after its tile changed (StationAlarm.h). A run that ended during
    // its transfer raises its alarm after the look at the units that follows, which tells
    // whether its unit was pulled out.
    std::function<void(const StationAlarm&)> onAlarm;

    // The most lines a tile's log keeps; older ones are dropped.
    static constexpr size_t kMaxLogLines = 4000;

private:
    Tile& tileOf(int slot);
    void changed(Tile& tile);
    void addLog(Tile& tile, std::string line);
    bool present(const std::string& identity) const { return m_present.count(identity) != 0; }
    void markRemoved(Tile& tile);
    void count(Tile& tile);
    void startCountsOnLotChange();
    std::vector<StationAlarm> alarmsOf(const Tile& tile) const;
    // Raises the alarms held for `slot` (every slot: -1).
    void raiseHeldAlarms(int slot);

    PortSlots m_ports;
    const int m_minimumSlots;
    GangDisplay* m_next;
    std::map<int, Tile> m_tiles;
    std::set<std::string> m_present;   // the units the last scan saw
    std::string m_countedLot;          // the lot the slots' counts are of
    // Slots whose unit was missing from a scan during its transfer, and slots whose run
    // ended since the last scan (a unit missing from the scan right after its run ended
    // went away before the end, not after the operator saw the result).
    std::set<int> m_goneInTransfer;
    std::set<int> m_endedSinceScan;
    // The alarms of those runs, until the scan says whether their unit was removed.
    std::map<int, std::vector<StationAlarm>> m_heldAlarms;
};
