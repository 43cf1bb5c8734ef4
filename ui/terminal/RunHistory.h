#pragma once
// The history of update runs: one SQLite record per run, appended in a transaction of its
// own. A history that cannot be opened or written never stops a run; the caller reports
// the error text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

struct RunRecord {
    std::string startedUtc;      // "2026-12-16T06:30:15.250Z"
    int64_t durationMs = 0;
    std::string serial;          // the unit's USB serial number; empty when no unit was found
    int32_t port = 0;            // port, or the discovery code (-1 none, -2 several, -3 busy)
    std::string controlVersion;  // the control file's version
    int64_t imageSize = 0;
    std::string imageSha256;
    std::optional<int32_t> status;     // final status; none when no run started
    std::optional<bool> advisory;
    std::string host;
};

class RunHistory {
public:
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // Opens (creating the folder and the schema when missing). Nothing, with `error` set,
    // when the file cannot be opened or is not a history of this program.
    static std::unique_ptr<RunHistory> open(const std::string& path, std::string& error);

    // Appends one record; false with `error` set when it could not be written.
    bool append(const RunRecord& record, std::string& error);

    // Records oldest first; `serial` empty and `since` empty select everything.
    std::optional<std::vector<RunRecord>> list(const std::string& serial, const std::string& since,
                                               std::string& error);

private:
    explicit RunHistory(sqlite3* db) : m_db(db) {}
    sqlite3* m_db;
};

// $XDG_STATE_HOME/vlx730/history.db, with ~/.local/state when XDG_STATE_HOME is unset.
std::string defaultHistoryPath();

// Milliseconds since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
std::string formatUtcMs(int64_t ms);
