#include "sim/InTurnPlugger.h"

#include <chrono>

namespace vlxsim {
namespace {
constexpr auto kLookEvery = std::chrono::milliseconds(20);
constexpr auto kGapBeforeNext = std::chrono::milliseconds(300);
} // namespace

InTurnPlugger::InTurnPlugger(std::vector<Unit*> units, int quietMs, std::function<void()> whenDone)
    : m_units(std::move(units)), m_quietMs(quietMs), m_whenDone(std::move(whenDone))
{
    for (size_t i = 1; i < m_units.size(); ++i) m_units[i]->unplug();
    m_thread = std::thread([this] { run(); });
}

InTurnPlugger::~InTurnPlugger()
{
    m_stop.store(true);
    m_thread.join();
}

bool InTurnPlugger::quietSinceTalk(Unit& unit) const
{
    // A unit away for its restart is not done: the read-back is still to come.
    if (!unit.present()) return false;
    const auto frames = unit.frames();
    if (frames.empty()) return false;
    return std::chrono::steady_clock::now() - frames.back().at >= std::chrono::milliseconds(m_quietMs);
}

void InTurnPlugger::run()
{
    for (size_t i = 0; i < m_units.size(); ++i) {
        while (!m_stop.load() && !quietSinceTalk(*m_units[i])) std::this_thread::sleep_for(kLookEvery);
        if (m_stop.load()) return;
        m_units[i]->unplug();
        std::this_thread::sleep_for(kGapBeforeNext);
        if (i + 1 < m_units.size()) m_units[i + 1]->replug();
    }
    if (m_whenDone) m_whenDone();
}

} // namespace vlxsim
