#pragma once
// A production line for the station mode: units are plugged in one after another. Only the
// first is attached at the start; once a unit has been talked to and then stayed quiet for
// a while (its update is over, whatever its result), it is unplugged, and the next one is
// plugged in a moment later.
#include "sim/VirtualUnit.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace vlxsim {

class InTurnPlugger {
public:
    // `whenDone` runs on the plugger's thread after the last unit was unplugged.
    // Each unit that is done is plugged in again `replugs` times before the next one.
    InTurnPlugger(std::vector<Unit*> units, int quietMs, std::function<void()> whenDone, int replugs = 0);
    ~InTurnPlugger();
    InTurnPlugger(const InTurnPlugger&) = delete;
    InTurnPlugger& operator=(const InTurnPlugger&) = delete;

private:
    void run();
    bool quietSinceTalk(Unit& unit, std::chrono::steady_clock::time_point since) const;

    std::vector<Unit*> m_units;
    int m_quietMs;
    std::function<void()> m_whenDone;
    int m_replugs;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vlxsim
