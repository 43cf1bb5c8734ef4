/*
 * Remembers the tick of the last warning: a repeat up to 5000 ms later aborts, a later one warns
 * afresh.
 */
#include "ui/terminal/InterruptPolicy.h"

#include "platform/Clock.h"

InterruptAction InterruptPolicy::onInterrupt(bool runInProgress)
{
    if (!runInProgress) {
        // Forgotten outside a run, so an old warning cannot confirm an abort in the next one.
        m_warnedAtMs.reset();
        return InterruptAction::ExitNow;
    }
    const uint64_t now = vlx::clock().tickMs();
    if (m_warnedAtMs && now - *m_warnedAtMs <= kConfirmWindowMs) return InterruptAction::Abort;
    m_warnedAtMs = now;
    return InterruptAction::Warn;
}
