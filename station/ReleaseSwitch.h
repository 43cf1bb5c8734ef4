#pragma once
// Which release a following station's next unit gets. The follower's standing changes on its
// own thread; the station looks at it before each new unit (or gang of workers) and acts on
// each change once: a stopped release holds new units, the same release again frees them, a
// newer one is taken once its package is checked and its image sealed.
#include "station/ReleaseFollower.h"

#include <cstdint>

class ReleaseSwitch {
public:
    enum class Look {
        Unchanged,       // nothing new since the last look: usable() still holds
        Held,            // stopped (paused, withdrawn, failing the check): no new unit
        Same,            // the release in use, still ready
        ReleasedAgain,   // the release in use, ready again after it was held
        Newer,           // another release is ready: take() it once it is checked, else no new unit
    };

    // Acts on `standing` unless it was acted on before.
    Look look(const ReleaseFollower::Standing& standing);
    // New units get `standing`'s release from now on.
    void take(const ReleaseFollower::Standing& standing);
    // The release taken cannot be handed on after all: no new unit until the standing changes.
    void hold() { m_usable = false; }

    bool usable() const { return m_usable; }
    // The release whose image the next unit gets; 0 before the first.
    int64_t releaseId() const { return m_releaseId; }

private:
    uint64_t m_generation = 0;   // the follower's standing last acted on
    int64_t m_releaseId = 0;
    bool m_usable = false;
};
