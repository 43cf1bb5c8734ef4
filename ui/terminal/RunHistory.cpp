/*
 * Stores update runs as rows of an SQLite file and reads them back. open checks the file's schema
 * number, creates the table if needed and hands out the object; append and list then work on its
 * one connection, which the destructor closes. Failures of SQLite come back as error text, not as
 * exceptions. Start times are compared as text, so they must all have the fixed form that
 * formatUtcMs writes.
 */
#include "ui/terminal/RunHistory.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace {

// Raised when the table changes in a way older readers cannot follow.
constexpr int kSchemaVersion = 1;

// status and advisory may be NULL, which stands for "no value". IF NOT EXISTS matters when two
// programs set up a new file at once: the second waits for the first and then finds the table
// there.
const char kCreateSchema[] =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started_utc TEXT NOT NULL,"
    " duration_ms INTEGER NOT NULL,"
    " serial TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " control_version TEXT NOT NULL,"
    " image_size INTEGER NOT NULL,"
    " image_sha256 TEXT NOT NULL,"
    " status INTEGER,"
    " advisory INTEGER,"
    " host TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS runs_serial ON runs(serial, started_utc);";

// SQLite leaves the handle null when it could not allocate one, so there is no message to ask for.
std::string errorOf(sqlite3* db, const char* what)
{
    return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement that finalizes itself.
class Statement {
public:
    // The result code is not kept: a failed prepare leaves the statement null. Test the object
    // before binding, and read the error from the connection.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    // A copy would finalize the same statement a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bindText(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the string may change or go before
        // the statement runs.
        sqlite3_bind_text(m_stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

// error is written only on failure and then overwritten, so a caller that must keep an earlier
// message passes another string.
bool exec(sqlite3* db, const char* sql, std::string& error)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = errorOf(db, "history");
    return false;
}

// SQLite returns a null pointer for NULL, from which a std::string must not be built.
std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

} // namespace

RunHistory::~RunHistory()
{
    sqlite3_close_v2(m_db);
}

std::unique_ptr<RunHistory> RunHistory::open(const std::string& path, std::string& error)
{
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        // The result is not looked at: if the folder is still missing, opening the file fails next
        // and reports it.
        std::filesystem::create_directories(folder, ec);
    }
    sqlite3* db = nullptr;
    // NOFOLLOW refuses a path that is a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        error = errorOf(db, ("history " + path).c_str());
        // A failed open usually still yields a handle, which has to be closed; a null one is
        // accepted too.
        sqlite3_close_v2(db);
        return nullptr;
    }
    // From here on the object owns the connection, and each early return closes it.
    std::unique_ptr<RunHistory> history(new RunHistory(db));
    // Another run on the same station may be writing: wait a little for its transaction.
    sqlite3_busy_timeout(db, 2000);

    int found = 0;
    {
        // The inner block finalizes this statement before the journal mode changes; SQLite refuses
        // the switch to WAL while a read is open.
        Statement version(db, "PRAGMA user_version");
        if (!version || sqlite3_step(version.get()) != SQLITE_ROW) {
            error = errorOf(db, ("history " + path).c_str());
            return nullptr;
        }
        found = sqlite3_column_int(version.get(), 0);
    }
    // Comes before the first write, so a file with a newer schema is left as it was. A new file
    // reports 0 and goes on to the setup.
    if (found > kSchemaVersion) {
        error = "history " + path + ": written by a newer program (schema " + std::to_string(found) + ")";
        return nullptr;
    }
    // WAL lets `history` readers run while a station writes.
    if (!exec(db, "PRAGMA journal_mode=WAL", error)) return nullptr;
    if (found < kSchemaVersion) {
        // The table and the schema number are committed together, so the number is never there
        // without the table.
        const std::string setup = std::string("BEGIN IMMEDIATE;") + kCreateSchema + "PRAGMA user_version=" +
                                  std::to_string(kSchemaVersion) + ";COMMIT;";
        if (!exec(db, setup.c_str(), error)) {
            exec(db, "ROLLBACK", error);
            error = errorOf(db, ("history " + path).c_str());
            return nullptr;
        }
    }
    return history;
}

bool RunHistory::append(const RunRecord& r, std::string& error)
{
    Statement insert(m_db,
                     "INSERT INTO runs (started_utc, duration_ms, serial, port, control_version, image_size,"
                     " image_sha256, status, advisory, host) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!insert) {
        error = errorOf(m_db, "history");
        return false;
    }
    insert.bindText(1, r.startedUtc);
    sqlite3_bind_int64(insert.get(), 2, r.durationMs);
    insert.bindText(3, r.serial);
    sqlite3_bind_int(insert.get(), 4, r.port);
    insert.bindText(5, r.controlVersion);
    sqlite3_bind_int64(insert.get(), 6, r.imageSize);
    insert.bindText(7, r.imageSha256);
    // A parameter that is not bound is NULL, which is how a missing status or advisory gets
    // stored.
    if (r.status) sqlite3_bind_int(insert.get(), 8, *r.status);
    if (r.advisory) sqlite3_bind_int(insert.get(), 9, *r.advisory ? 1 : 0);
    insert.bindText(10, r.host);

    // Takes the write lock at the start, waiting up to the two seconds set in open if another
    // program holds it.
    if (!exec(m_db, "BEGIN IMMEDIATE", error)) return false;
    if (sqlite3_step(insert.get()) != SQLITE_DONE) {
        error = errorOf(m_db, "history");
        // The rollback gets a string of its own so that the insert's message survives.
        std::string ignored;
        exec(m_db, "ROLLBACK", ignored);
        return false;
    }
    if (!exec(m_db, "COMMIT", error)) {
        std::string ignored;
        // A failed COMMIT can leave the transaction open, and the next BEGIN on this connection
        // would then fail.
        exec(m_db, "ROLLBACK", ignored);
        return false;
    }
    return true;
}

std::optional<std::vector<RunRecord>> RunHistory::list(const std::string& serial, const std::string& since,
                                                       std::string& error)
{
    // Text order makes a shortened since work: "2026-12-16" sorts before
    // "2026-12-16T06:30:15.250Z", so that whole day is included. Serials match in either case, and
    // id orders runs with the same start.
    Statement select(m_db,
                     "SELECT started_utc, duration_ms, serial, port, control_version, image_size, image_sha256,"
                     " status, advisory, host FROM runs"
                     " WHERE (?1 = '' OR upper(serial) = upper(?1)) AND (?2 = '' OR started_utc >= ?2)"
                     " ORDER BY started_utc, id");
    if (!select) {
        error = errorOf(m_db, "history");
        return std::nullopt;
    }
    select.bindText(1, serial);
    select.bindText(2, since);
    std::vector<RunRecord> records;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(select.get())) == SQLITE_ROW) {
        sqlite3_stmt* s = select.get();
        RunRecord r;
        r.startedUtc = columnText(s, 0);
        r.durationMs = sqlite3_column_int64(s, 1);
        r.serial = columnText(s, 2);
        r.port = sqlite3_column_int(s, 3);
        r.controlVersion = columnText(s, 4);
        r.imageSize = sqlite3_column_int64(s, 5);
        r.imageSha256 = columnText(s, 6);
        // Read as an integer, NULL would give 0 and look like a real status.
        if (sqlite3_column_type(s, 7) != SQLITE_NULL) r.status = sqlite3_column_int(s, 7);
        if (sqlite3_column_type(s, 8) != SQLITE_NULL) r.advisory = sqlite3_column_int(s, 8) != 0;
        r.host = columnText(s, 9);
        records.push_back(std::move(r));
    }
    // The loop also ends on an error; the rows read so far are dropped rather than returned as a
    // complete list.
    if (step != SQLITE_DONE) {
        error = errorOf(m_db, "history");
        return std::nullopt;
    }
    return records;
}

std::string defaultHistoryPath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // Only an absolute path counts; a relative one is passed over like an unset variable. Without
    // HOME the path starts at the current folder.
    if (state && *state == '/') return std::string(state) + "/vlx730/history.db";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/state/vlx730/history.db";
}

// 1250 gives "1970-01-01T00:00:01.250Z". The padded fields make text order equal time order.
std::string formatUtcMs(int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return text;
}
