/*
 * Holds are set by runEnded() and holdUntilUnplugged(), and refresh() alone lifts them, so it has
 * to be called repeatedly, on the same clock as runEnded(). Run counts live in a separate map and
 * outlast the hold.
 */
#include "station/PluggingRule.h"

void PluggingRule::runEnded(const std::string& identity, bool presentNow, uint64_t nowMs)
{
    ++m_runs[identity];
    m_held[identity] = Held{presentNow ? State::MustUnplug : State::AwayAfterRun, nowMs, presentNow};
}

void PluggingRule::holdUntilUnplugged(const std::string& identity)
{
    // The end time of 0 is harmless: refresh() reads it only in the AwayAfterRun state.
    m_held[identity] = Held{State::MustUnplug, 0, true};
}

PluggingRule::Changes PluggingRule::refresh(const std::function<bool(const std::string&)>& present, uint64_t nowMs)
{
    Changes changes;
    for (auto it = m_held.begin(); it != m_held.end();) {
        Held& h = it->second;
        h.plugged = present(it->first);
        bool release = false;
        if (h.state == State::MustUnplug) {
            release = !h.plugged;
        } else if (nowMs - h.endedMs > kComeBackWindowMs) {
            // Tested before presence, so with a run ended at 1000 a unit first seen at 121000 came
            // back, at 121001 it is released.
            release = true;   // away too long: whenever it shows up, it is a new plugging
        } else if (h.plugged) {
            h.state = State::MustUnplug;
            changes.cameBack.push_back(it->first);
        }
        if (release) {
            changes.released.push_back(it->first);
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    return changes;
}

std::vector<std::string> PluggingRule::pluggedHeld() const
{
    std::vector<std::string> out;
    for (const auto& [identity, h] : m_held)
        if (h.plugged) out.push_back(identity);
    return out;
}

int PluggingRule::runsOf(const std::string& identity) const
{
    const auto it = m_runs.find(identity);
    return it == m_runs.end() ? 0 : it->second;
}
