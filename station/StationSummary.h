#pragma once
// The tally of a station: units, runs, confirmed, failed by final status, refusals, mean time.
// A unit is counted once however often it was run; its last run decides whether it counts
// as confirmed or failed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

class StationSummary {
public:
    // One run of the unit `identity`: confirmed or not, its final status, how long it took.
    void add(const std::string& identity, bool confirmed, std::optional<int32_t> status, int64_t durationMs);
    // A discovery that was refused (no unit, several, busy); repeated ones are counted once.
    void addRefusal() { ++m_refusals; }

    int units() const { return static_cast<int>(m_lastRun.size()); }
    int runs() const { return m_runs; }
    int confirmed() const;
    int refusals() const { return m_refusals; }
    // 0 when every unit's last run was confirmed; 1 when one was not; 2 when the station
    // saw only refusals and never ran a unit.
    int exitStatus() const;
    // A table for people, one line per figure and one per failure status.
    std::string table() const;

private:
    struct LastRun {
        bool confirmed;
        std::optional<int32_t> status;
    };
    std::map<std::string, LastRun> m_lastRun;
    int m_runs = 0;
    int m_refusals = 0;
    int64_t m_totalMs = 0;
};
