/*
 * Runs the forwarder and turns its result into a Step with notices for the operator. The failure
 * text and the rejected count last told are kept between calls, so a repeated condition is not
 * announced again.
 */
#include "station/StationForwarding.h"

#include "station/StationHistoryPlan.h"
#include "station/StationText.h"

StationForwarding::StationForwarding(RunHistory& history, const std::string& connection, std::string textContext)
    : m_forwarder(stationForwarder(history, connection)), m_context(std::move(textContext))
{
}

StationForwarding::Step StationForwarding::forward(int budgetMs)
{
    Step step;
    const HistoryForwarder::Result result = m_forwarder->forwardPending(budgetMs);
    // Both tests must hold: the forwarder calls the failure new, and its text differs from the one
    // last shown.
    if (result.newFailure && result.spooledWhy && *result.spooledWhy != m_failureShown) {
        m_failureShown = *result.spooledWhy;
        step.notices.push_back(stationText(
            m_context, "records stay in the local history until the history server takes them: %s", *result.spooledWhy));
    }
    // Recovery is told only after a shown failure, once something was sent and no reason for
    // waiting remains; clearing the text lets the same failure be told again later.
    if (result.sent > 0 && !m_failureShown.empty() && !result.spooledWhy) {
        m_failureShown.clear();
        step.notices.push_back(stationText(m_context, "the history server %s takes records again", server()));
    }
    if (result.rejectedTotal > m_rejectedShown)
        step.notices.push_back(stationText(m_context,
                                           "the history server rejected %s records; they stay in the local history "
                                           "(vlx730-update history --spool lists them, --spool --retry sends them again)",
                                           std::to_string(result.rejectedTotal)));
    // Assigned even when the total did not grow: after a fall from 3 to 1, a rise to 2 is told.
    m_rejectedShown = result.rejectedTotal;
    step.unsent = result.unsent;
    if (result.unsent > 0)
        step.spooledNote = "spooled: " + (result.spooledWhy ? *result.spooledWhy
                                                            : std::to_string(result.unsent) + " records wait to be forwarded");
    return step;
}
