#pragma once
// The history record of the run in progress. It is inserted as "running" as soon as
// discovery has picked the unit, before the first request goes out, and completed when the
// run ends, or from the interrupt paths before the process exits. A run killed outright
// (SIGKILL) leaves its record "running", which is what happened as far as anyone knows.
// Completion happens once, whichever thread gets there first.
// A record the history could not take (another program held it locked past the busy
// timeout, the disk was full) is kept here and nothing is lost while the process lives:
// a begin that failed is written whole when the run ends, and a record that still could not
// be written is tried again after every later write that succeeds (a station's next unit)
// and when a station ends. No retry happens while the run goes on: the transfer thread must
// not wait for the file, and a write point waits for a locked file once at most.
#include "station/RunHistory.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
    // The current run's begin was not written and waits for the run's end.
    bool beginPending() const;
    // Tries once more the records kept from earlier runs (a station ends).
    void writeKept();
    // Records kept in memory because the history did not take them yet, and why the last
    // of them was not taken.
    size_t unwrittenCount() const;
    std::string unwrittenWhy() const;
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
    // Writes the records kept from earlier runs; those the history still refuses stay kept.
    void writeKeptLocked();


    RunHistory* m_history;
    const std::optional<std::string> m_openError;
    mutable std::mutex m_mutex;
    RunRecord m_record;
    bool m_open = false;
    bool m_written = false;
    bool m_beginPending = false;       // the begin failed: the whole record goes at the end
    std::vector<RunRecord> m_kept;     // earlier runs' finished records not written yet
    std::string m_keptWhy;
    std::optional<std::string> m_error;
};
