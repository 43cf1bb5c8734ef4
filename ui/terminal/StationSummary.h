#pragma once
// The tally of a station: units updated, confirmed, failed by final status, mean time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class StationSummary {
public:
    // One unit's run: confirmed or not, its final status, how long it took.
    void add(bool confirmed, std::optional<int32_t> status, int64_t durationMs);

    int units() const { return m_units; }
    int confirmed() const { return m_confirmed; }
    bool allConfirmed() const { return m_confirmed == m_units; }
    // A table for people, one line per figure and one per failure status.
    std::string table() const;

private:
    int m_units = 0;
    int m_confirmed = 0;
    int64_t m_totalMs = 0;
    std::map<std::string, int> m_failures;   // "-11", or "none" for a run without a final status
};
