#pragma once
// The tally of a station: units, runs, confirmed, failed by final status, refusals, the mean
// and the longest time of a run, and units per hour. A unit is counted once however often it
// was run; its last run decides whether it counts as confirmed or failed.
#include "station/ExitStatus.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// The share of confirmed units among the finished ones, in percent; nothing before a unit
// has finished.
std::optional<double> yieldPercent(int confirmed, int finished);
// The yield with the count it is figured from, as both front ends show it while units still
// run: "75.0 % of 4 finished"; nothing before a unit has finished.
std::optional<std::string> yieldText(int confirmed, int finished);

class StationSummary {
public:
    // One run of the unit `identity`: confirmed or not, its final status, how long it took.
    // A failure is listed under its status, or under `failure` when given (a run that ended
    // without a status of its own, such as "no-result"), or "none".
    void add(const std::string& identity, bool confirmed, std::optional<int32_t> status, int64_t durationMs,
             const std::string& failure = {});
    // Why the last run of `identity` failed, as its code and the operator's text: the table's
    // list of failed units gives both.
    void setFailureReason(const std::string& identity, const std::string& reason, const std::string& text);
    // A discovery that was refused (no unit, several, busy); repeated ones are counted once.
    void addRefusal() { ++m_refusals; }
    // The operator aborted a run (its unit is added as failed, under "aborted").
    void markAborted() { m_aborted = true; }
    // How long the station has run; units per hour are figured from it.
    void setElapsedMs(int64_t ms) { m_elapsedMs = ms; }

    int units() const { return static_cast<int>(m_lastRun.size()); }
    int runs() const { return m_runs; }
    int confirmed() const;
    int refusals() const { return m_refusals; }
    // The mean time of a run; nothing before the first.
    std::optional<int64_t> meanMs() const
    {
        return m_runs > 0 ? std::optional<int64_t>(m_totalMs / m_runs) : std::nullopt;
    }
    RunTally tally() const;
    // The program's exit status for this tally (see ExitStatus.h).
    int exitStatus() const { return exitStatusOf(tally()); }
    // A table for people: one line per figure, one per failure (its status code or what
    // ended the run), the yield, and the failed units by serial with their failures.
    std::string table() const;
    // The same figures as one JSON object (one line): units, runs, confirmed, failed,
    // failures (status or reason -> units), refused, mean_ms, longest_ms, units_per_hour,
    // elapsed_ms, exit, and history: null, or why records are not all where they belong.
    std::string json(const std::optional<std::string>& history = std::nullopt) const;

private:
    struct LastRun {
        bool confirmed;
        std::string failure;   // the key the failure is counted under
        std::string reason;    // its reason code and text, when the run said why
        std::string reasonText;
    };
    std::map<std::string, int> failures() const;
    std::optional<double> unitsPerHour() const;

    std::map<std::string, LastRun> m_lastRun;
    int m_runs = 0;
    int m_refusals = 0;
    bool m_aborted = false;
    int64_t m_totalMs = 0;
    int64_t m_longestMs = 0;
    int64_t m_elapsedMs = 0;
};
