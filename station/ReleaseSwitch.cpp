#include "station/ReleaseSwitch.h"

ReleaseSwitch::Look ReleaseSwitch::look(const ReleaseFollower::Standing& standing)
{
    if (standing.generation == m_generation) return Look::Unchanged;
    m_generation = standing.generation;
    if (standing.state != ReleaseFollower::Standing::State::Ready) {
        m_usable = false;
        return Look::Held;
    }
    if (standing.releaseId == m_releaseId) {
        const bool wasUsable = m_usable;
        m_usable = true;
        return wasUsable ? Look::Same : Look::ReleasedAgain;
    }
    // Until the newer release is taken, no new unit starts with the one before it.
    m_usable = false;
    return Look::Newer;
}

void ReleaseSwitch::take(const ReleaseFollower::Standing& standing)
{
    m_generation = standing.generation;
    m_releaseId = standing.releaseId;
    m_usable = true;
}
