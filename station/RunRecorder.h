#pragma once
// The history record of the run in progress. It is inserted as "running" as soon as
// discovery has picked the unit, before the first request goes out, and completed when the
// run ends, or from the interrupt paths before the process exits. A run killed outright
// (SIGKILL) leaves its record "running", which is what happened as far as anyone knows.
// Completion happens once, whichever thread gets there first.
#include "station/RunHistory.h"

#include <mutex>
#include <optional>
#include <string>

class RunRecorder {
public:
    // `history` may be null (no history kept, or it could not be opened: `openError`).
    RunRecorder(RunHistory* history, std::optional<std::string> openError);

    // A run starts: `record` is inserted with outcome "running".
    void begin(RunRecord record);
    // The run in progress ends; `complete` fills in its result. Nothing when no run is open.
    template <typename Fill>
    void finish(Fill complete)
    {
        std::lock_guard lock(m_mutex);
        if (!m_open) return;
        complete(m_record);
        finishLocked();
    }
    // A press that ran nothing (a refused discovery) gets a complete record of its own.
    void recordRefusal(RunRecord record);

    // Why the current run is not (fully) recorded; nothing when it is, or no history is kept.
    std::optional<std::string> error() const;
    // The record of the current (or last) run.
    RunRecord current() const;
    bool open() const;
    // The id of the current (or last) run's record when the history holds it.
    std::optional<std::string> writtenId() const;
    // Forgets the last run's error before the next run (an open error stays).
    void startNext();
    // The program ends (an interrupt) before the current press's record was written: with a
    // history kept, the error says so, so that nobody reads the run as recorded.
    void noteUnwritten(const std::string& why);

private:
    void finishLocked();

    RunHistory* m_history;
    const std::optional<std::string> m_openError;
    mutable std::mutex m_mutex;
    RunRecord m_record;
    bool m_open = false;
    bool m_written = false;
    std::optional<std::string> m_error;
};
