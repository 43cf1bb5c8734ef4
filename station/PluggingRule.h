#pragma once
// Which plugged units a station may take: each plugging of a unit is updated exactly once.
//
// - A unit that is still plugged when its run ends must be pulled out before the station
//   takes it again; plugged in again, it is a new plugging and gets a new run, even straight
//   after a failure (that is how operators retry).
// - A unit that is gone when its run ends is most likely still restarting (a read-back that
//   gave up before the unit came back). When it shows up again within kComeBackWindowMs of
//   the run's end, it came back by itself: the same plugging, which the station does not
//   update again; the operator pulls it and plugs it in again to get a new run. Shown up
//   later, it is a new plugging.
// Runs are counted per unit, so a unit's second run is reported as that, not as a new unit.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class PluggingRule {
public:
    static constexpr uint64_t kComeBackWindowMs = 120'000;

    // A run of `identity` ended at `nowMs`; `presentNow` says whether the unit is plugged.
    void runEnded(const std::string& identity, bool presentNow, uint64_t nowMs);

    struct Changes {
        std::vector<std::string> cameBack;   // came back by itself: must be pulled first
        std::vector<std::string> released;   // pulled out (or away too long): free again
    };
    // The unit is held back, without a run counted here, until it is pulled out: a run of
    // an earlier station already updated this plugging (see runCoversPlugging).
    void holdUntilUnplugged(const std::string& identity);

    // Looks at the units held back and which of them are plugged now.
    Changes refresh(const std::function<bool(const std::string&)>& present, uint64_t nowMs);

    // Units held back that are plugged right now (they must be pulled first).
    std::vector<std::string> pluggedHeld() const;
    // True while the unit is held back (plugged or away after its run).
    bool held(const std::string& identity) const { return m_held.count(identity) != 0; }
    // How many runs the unit has had at this station.
    int runsOf(const std::string& identity) const;

private:
    enum class State { MustUnplug, AwayAfterRun };
    struct Held {
        State state;
        uint64_t endedMs;
        bool plugged;
    };
    std::map<std::string, Held> m_held;
    std::map<std::string, int> m_runs;
};

