#include "ui/terminal/StationSummary.h"

#include <cstdio>

void StationSummary::add(bool confirmed, std::optional<int32_t> status, int64_t durationMs)
{
    ++m_units;
    m_totalMs += durationMs;
    if (confirmed) ++m_confirmed;
    else ++m_failures[status ? std::to_string(*status) : std::string("none")];
}

std::string StationSummary::table() const
{
    char line[96];
    std::string text = "Station summary\n";
    std::snprintf(line, sizeof line, "  units       %6d\n  confirmed   %6d\n  failed      %6d\n", m_units, m_confirmed,
                  m_units - m_confirmed);
    text += line;
    for (const auto& [status, count] : m_failures) {
        std::snprintf(line, sizeof line, "    code %-6s %4d\n", status.c_str(), count);
        text += line;
    }
    if (m_units > 0) {
        std::snprintf(line, sizeof line, "  mean time   %6.1f s\n",
                      static_cast<double>(m_totalMs) / 1000.0 / static_cast<double>(m_units));
        text += line;
    } else {
        text += "  mean time        -\n";
    }
    return text;
}
