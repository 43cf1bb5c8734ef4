/*
 * Keeps the latest run of each identity and turns those results into a table and an exit status.
 * add() replaces an earlier result for the same identity, so a unit that fails and then succeeds
 * counts as confirmed, while the run count and the total time still include both runs.
 */
#include "ui/terminal/StationSummary.h"

#include <cstdio>

void StationSummary::add(const std::string& identity, bool confirmed, std::optional<int32_t> status, int64_t durationMs)
{
    ++m_runs;
    m_totalMs += durationMs;
    m_lastRun[identity] = LastRun{confirmed, status};
}

int StationSummary::confirmed() const
{
    int n = 0;
    for (const auto& [identity, last] : m_lastRun) n += last.confirmed ? 1 : 0;
    return n;
}

int StationSummary::exitStatus() const
{
    // With no units, refusals alone give 2 and an idle station gives 0. Otherwise one unconfirmed
    // unit is enough for 1.
    if (units() == 0) return m_refusals > 0 ? 2 : 0;
    return confirmed() == units() ? 0 : 1;
}

std::string StationSummary::table() const
{
    std::map<std::string, int> failures;   // "-11", or "none" for a run without a final status
    for (const auto& [identity, last] : m_lastRun)
        if (!last.confirmed) ++failures[last.status ? std::to_string(*last.status) : std::string("none")];

    char line[96];
    std::string text = "Station summary\n";
    std::snprintf(line, sizeof line, "  units       %6d\n  runs        %6d\n  confirmed   %6d\n  failed      %6d\n",
                  units(), m_runs, confirmed(), units() - confirmed());
    text += line;
    for (const auto& [status, count] : failures) {
        std::snprintf(line, sizeof line, "    code %-6s %4d\n", status.c_str(), count);
        text += line;
    }
    std::snprintf(line, sizeof line, "  refused     %6d\n", m_refusals);
    text += line;
    if (m_runs > 0) {
        // The mean is per run, not per unit: runs of 60000 and 30000 ms give 45.0 s.
        std::snprintf(line, sizeof line, "  mean time   %6.1f s\n",
                      static_cast<double>(m_totalMs) / 1000.0 / static_cast<double>(m_runs));
        text += line;
    } else {
        text += "  mean time        -\n";
    }
    return text;
}
