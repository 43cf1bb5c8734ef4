#pragma once
// The history of update runs: one SQLite record per run. A run's record is inserted as
// "running" when the run has picked its unit and completed when the run ends, so a run that
// is killed or aborted half-way still leaves a trace. Every record carries a random UUID
// that identifies it outside this file. Each write is a transaction of its own. A history
// that cannot be opened or written never stops a run; the caller reports the error text.
// The file is also the spool of a plant's server (HistoryForwarder): each row carries the
// revision it was last forwarded at.
#include "station/RunRecord.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;


// A record the plant's server has not got in its latest form, and the revision read with it.
struct UnforwardedRecord {
    RunRecord record;
    int64_t revision = 0;
};

// A record the plant's server refused (for its values or the sender's rights), and why.
struct RejectedRecord {
    UnforwardedRecord unsent;
    std::string why;
};

class RunHistory {
public:
    ~RunHistory();
    RunHistory(const RunHistory&) = delete;
    RunHistory& operator=(const RunHistory&) = delete;

    // Opens (creating the folder and the schema when missing, bringing an older history up
    // to date). Nothing, with `error` set, when the file cannot be opened or is not a
    // history of this program; such a file is left as it is.
    static std::unique_ptr<RunHistory> open(const std::string& path, std::string& error);
    // Opens a history that exists, for readers: a missing file gives nothing and creates no
    // folder and no file (`missing` is then set).
    static std::unique_ptr<RunHistory> openExisting(const std::string& path, bool& missing, std::string& error);

    // Inserts the record of a run that has just picked its unit, with outcome "running"
    // (`r.outcome` is set to it); assigns `r.id` when empty. False with `error` set when it
    // could not be written.
    bool begin(RunRecord& r, std::string& error);

    // Replaces every field of the record whose id is `r.id` with those of `r`, which must
    // carry a final outcome. False with `error` set when there is no such record or it
    // could not be written.
    bool finish(const RunRecord& r, std::string& error);

    // Writes the finished record whole: completes the row of its id, or inserts it when the
    // begin never reached the file (the history was locked or full then). False with
    // `error` set when it could not be written.
    bool finishOrInsert(const RunRecord& r, std::string& error);

    // Completes the record `id` as "no-result" with the run's duration, when it is still
    // "running": the process that ran it died before it could. False with `error` set when
    // there is no such record, it was already complete, or it could not be written.
    bool finishWithoutResult(const std::string& id, int64_t durationMs, std::string& error);

    // Inserts a complete record at once; assigns `r.id` when empty. False with `error` set
    // when it could not be written.
    bool append(RunRecord& r, std::string& error);

    // How long a write waits for another process's transaction before it gives up with
    // "database is locked"; kDefaultBusyTimeoutMs from open.
    void setBusyTimeout(int ms);
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    // Records oldest first; `serial` empty and `since` empty select everything. `serial` is
    // compared as a number, so "00012ab4" selects records of "12AB4" as well; a stored
    // serial that is not hexadecimal matches no filter.
    std::optional<std::vector<RunRecord>> list(const std::string& serial, const std::string& since,
                                               std::string& error);

    // The newest record of the unit whose run-lock identity (serial number) is `serial`,
    // refusals left out (they never reached the unit); compared as stored, as the workers
    // write it. `last` is left empty when the unit has none. False with `error` set when
    // the history cannot be read.
    bool lastRunOf(const std::string& serial, std::optional<RunRecord>& last, std::string& error);

    // The spool for a plant's server: records not forwarded since they were last written,
    // oldest first (at most `limit`), without those the server rejected in their present
    // revision. Each begin and finish makes a record unsent again.
    std::optional<std::vector<UnforwardedRecord>> unforwarded(int limit, std::string& error);
    // Marks the records as forwarded at the revisions read, and the rejected ones as
    // rejected with their reason; one transaction. A record written again in the meantime
    // stays unsent.
    bool markForwarded(const std::vector<UnforwardedRecord>& sent, std::string& error,
                       const std::vector<RejectedRecord>& rejected = {});
    // Records waiting to be forwarded (rejected ones not counted).
    std::optional<int64_t> unforwardedCount(std::string& error);
    // Records the server rejected in their present revision, oldest first.
    std::optional<std::vector<RejectedRecord>> rejected(std::string& error);
    std::optional<int64_t> rejectedCount(std::string& error);
    // Makes every rejected record unsent again; how many.
    std::optional<int64_t> retryRejected(std::string& error);

    // Runs a reading query with its text parameters (?1, ?2, ...), handing each row to
    // `take`: for readers that let the database add the records up. False with `error` set
    // when the history cannot be read.
    bool eachRowOf(const std::string& sql, const std::vector<std::string>& params,
                   const std::function<void(sqlite3_stmt*)>& take, std::string& error);

private:
    explicit RunHistory(sqlite3* db) : m_db(db) {}
    static std::unique_ptr<RunHistory> openFile(const std::string& path, bool create, std::string& error);
    bool insert(RunRecord& r, std::string& error);
    sqlite3* m_db;
};

// "not-confirmed", "aborted", "interrupted" or "no-result": a run that ended without a
// confirmed update (refusals and cancelled runs did not fail a unit).
bool isFailedOutcome(const std::string& outcome);

// A fresh random UUID (version 4) in lowercase text form; empty when the system has no
// source of random bytes.
std::string newRecordId();

// $XDG_STATE_HOME/vlx730/history.db, with ~/.local/state when XDG_STATE_HOME is unset.
std::string defaultHistoryPath();
