#include "station/StationSummary.h"

#include "platform/Language.h"

#include <algorithm>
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
    if (units() == 0) return m_refusals > 0 ? 2 : 0;
    return confirmed() == units() ? 0 : 1;
}

std::string StationSummary::table() const
{
    std::map<std::string, int> failures;   // "-11", or "none" for a run without a final status
    for (const auto& [identity, last] : m_lastRun)
        if (!last.confirmed) ++failures[last.status ? std::to_string(*last.status) : std::string("none")];

    // The labels follow the locale's language; the figures stay in their columns.
    const auto row = [](const char* label, const std::string& value) {
        std::string text = "  " + vlx::Translate("station summary", label);
        text.resize(std::max<size_t>(text.size() + 1, 14), ' ');
        std::string padded = value;
        if (padded.size() < 6) padded.insert(0, 6 - padded.size(), ' ');
        return text + padded + "\n";
    };
    std::string text = vlx::Translate("Station summary") + "\n";
    text += row("units", std::to_string(units()));
    text += row("runs", std::to_string(m_runs));
    text += row("confirmed", std::to_string(confirmed()));
    text += row("failed", std::to_string(units() - confirmed()));
    char line[96];
    for (const auto& [status, count] : failures) {
        std::snprintf(line, sizeof line, "    %s %-6s %4d\n", vlx::Translate("station summary", "code").c_str(),
                      status.c_str(), count);
        text += line;
    }
    text += row("refused", std::to_string(m_refusals));
    if (m_runs > 0) {
        std::snprintf(line, sizeof line, "%6.1f s", static_cast<double>(m_totalMs) / 1000.0 / static_cast<double>(m_runs));
        text += row("mean time", line);
    } else {
        text += row("mean time", "-");
    }
    return text;
}
