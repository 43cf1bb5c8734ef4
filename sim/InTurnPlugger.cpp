#include "sim/InTurnPlugger.h"

#include <chrono>

namespace vlxsim {
namespace {
constexpr auto kLookEvery = std::chrono::milliseconds(20);
constexpr auto kGapBeforeNext = std::chrono::milliseconds(300);
// A replugged unit that nobody talks to is done after this long.
constexpr auto kUntouchedAfterReplug = std::chrono::seconds(15);
} // namespace

InTurnPlugger::InTurnPlugger(std::vector<Unit*> units, int quietMs, std::function<void()> whenDone, int replugs)
    : m_units(std::move(units)), m_quietMs(quietMs), m_whenDone(std::move(whenDone)), m_replugs(replugs)
{
    for (size_t i = 1; i < m_units.size(); ++i) m_units[i]->unplug();
    m_thread = std::thread([this] { run(); });
}

InTurnPlugger::~InTurnPlugger()
{
    m_stop.store(true);
    m_thread.join();
}

// The unit was talked to after `since` and has been quiet for the quiet time since, or (after
// a replug) nobody talked to it at all for a while.
bool InTurnPlugger::quietSinceTalk(Unit& unit, std::chrono::steady_clock::time_point since) const
{
    // A unit away for its restart is not done: the read-back is still to come.
    if (!unit.present()) return false;
    const auto now = std::chrono::steady_clock::now();
    const auto frames = unit.frames();
    if (frames.empty() || frames.back().at < since) return since != std::chrono::steady_clock::time_point{} &&
                                                           now - since >= kUntouchedAfterReplug;
    return now - frames.back().at >= std::chrono::milliseconds(m_quietMs);
}

void InTurnPlugger::run()
{
    for (size_t i = 0; i < m_units.size(); ++i) {
        std::chrono::steady_clock::time_point pluggedAt{};   // the first plugging: talked to at any time
        for (int round = 0; round <= m_replugs; ++round) {
            while (!m_stop.load() && !quietSinceTalk(*m_units[i], pluggedAt)) std::this_thread::sleep_for(kLookEvery);
            if (m_stop.load()) return;
            m_units[i]->unplug();
            std::this_thread::sleep_for(kGapBeforeNext);
            if (round < m_replugs) {
                pluggedAt = std::chrono::steady_clock::now();
                m_units[i]->replug();
            }
        }
        if (i + 1 < m_units.size()) m_units[i + 1]->replug();
    }
    if (m_whenDone) m_whenDone();
}

} // namespace vlxsim
