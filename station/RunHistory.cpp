#include "station/RunHistory.h"

#include "platform/Hex.h"
#include "platform/PrivateFolders.h"
#include "platform/SerialText.h"
#include "platform/UniqueFd.h"
#include "platform/UserDirs.h"
#include "platform/UtcTime.h"
#include "station/WorkerWords.h"
#include "station/sql/LocalMigrations.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <system_error>

namespace {

// The version of the file (PRAGMA user_version): raised when the table changes in a way
// older readers cannot follow, one migration a version (res/sql/local).
constexpr int kSchemaVersion = static_cast<int>(std::size(vlx_sql::kLocalMigrations));

// PRAGMA application_id of our files ("VLXH"), so that a file of another program is never
// taken for a history, nor a history for another program's file.
constexpr int64_t kApplicationId = 0x564C5848;

// The SQL function that gives a fresh record id, for the rows of a version-1 file (its
// migration calls it).
constexpr char kNewRecordIdFunction[] = "vlx_new_record_id";

// The table's columns that are not the record's: the row's number and the spool's marks,
// each with the version that added it.
struct SpoolColumn {
    const char* name;
    int since;
};
constexpr SpoolColumn kSpoolColumns[] = {
    {"id", 1}, {"revision", 4}, {"forwarded_revision", 4}, {"rejected_revision", 5}, {"rejected_why", 5}};

// A field of the record as the local history stores it: its column, and how it is bound
// to a statement and read from a row.
struct LocalColumn {
    const char* name;
    int since;
    std::function<void(sqlite3_stmt*, int index, const RunRecord&)> bind;
    std::function<void(sqlite3_stmt*, int column, RunRecord&)> read;
};

void bindValue(sqlite3_stmt* s, int index, const std::string& text)
{
    sqlite3_bind_text(s, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}
void bindValue(sqlite3_stmt* s, int index, int64_t n) { sqlite3_bind_int64(s, index, n); }
void bindValue(sqlite3_stmt* s, int index, int n) { sqlite3_bind_int(s, index, n); }
void bindValue(sqlite3_stmt* s, int index, bool b) { sqlite3_bind_int(s, index, b ? 1 : 0); }
// None is left unbound: NULL.
template <typename T> void bindValue(sqlite3_stmt* s, int index, const std::optional<T>& v)
{
    if (v) bindValue(s, index, *v);
}

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

void readValue(sqlite3_stmt* s, int column, std::string& text) { text = columnText(s, column); }
void readValue(sqlite3_stmt* s, int column, int64_t& n) { n = sqlite3_column_int64(s, column); }
void readValue(sqlite3_stmt* s, int column, int& n) { n = sqlite3_column_int(s, column); }
void readValue(sqlite3_stmt* s, int column, bool& b) { b = sqlite3_column_int(s, column) != 0; }
template <typename T> void readValue(sqlite3_stmt* s, int column, std::optional<T>& v)
{
    if (sqlite3_column_type(s, column) == SQLITE_NULL) return v.reset();
    readValue(s, column, v.emplace());
}

// The record's fields the local history stores, in the order of their declaration: the
// order bindRecord binds them in and readRecord reads them.
const std::vector<LocalColumn>& localColumns()
{
    static const std::vector<LocalColumn> columns = [] {
        std::vector<LocalColumn> out;
        runrecord::forEachField([&](const auto& f) {
            if (!f.sqliteType) return;
            const auto member = f.member;
            out.push_back({f.column, f.localSince,
                           [member](sqlite3_stmt* s, int index, const RunRecord& r) { bindValue(s, index, r.*member); },
                           [member](sqlite3_stmt* s, int column, RunRecord& r) { readValue(s, column, r.*member); }});
        });
        return out;
    }();
    return columns;
}

// The columns of `runs` in a file of schema `version`; a table without them is not ours.
std::string columnsOfVersion(int version)
{
    std::string columns;
    const auto add = [&](const char* name, int since) {
        if (since <= version) columns += (columns.empty() ? "" : ", ") + std::string(name);
    };
    for (const SpoolColumn& c : kSpoolColumns) add(c.name, c.since);
    for (const LocalColumn& c : localColumns()) add(c.name, c.since);
    return columns;
}

// The record's columns, "record_id, started_utc, ...", in the order of localColumns.
const std::string& recordColumns()
{
    static const std::string columns = [] {
        std::string out;
        for (const LocalColumn& c : localColumns()) out += (out.empty() ? "" : ", ") + std::string(c.name);
        return out;
    }();
    return columns;
}

// "?1, ?2, ...": a placeholder for each of the record's columns.
const std::string& recordValues()
{
    static const std::string values = [] {
        std::string out;
        for (size_t i = 1; i <= localColumns().size(); ++i) out += (i > 1 ? ", ?" : "?") + std::to_string(i);
        return out;
    }();
    return values;
}

// A record's end written over its row: every field but the id, and a new revision, so that
// the plant's server gets the completed record.
const std::string& completion()
{
    static const std::string set = [] {
        std::string out;
        const auto& columns = localColumns();
        for (size_t i = 0; i < columns.size(); ++i) {
            if (std::string(columns[i].name) == runrecord::kKeyColumn) continue;
            out += std::string(columns[i].name) + " = ?" + std::to_string(i + 1) + ", ";
        }
        return out + "revision = revision + 1";
    }();
    return set;
}

// The outcomes a record may hold: all but not-started.
constexpr WorkerOutcome kOutcomes[] = {
    WorkerOutcome::Running, WorkerOutcome::Confirmed,   WorkerOutcome::NotConfirmed, WorkerOutcome::Refused,
    WorkerOutcome::Aborted, WorkerOutcome::Interrupted, WorkerOutcome::Cancelled,    WorkerOutcome::NoResult,
};
const char* const kCheckResults[] = {"advisory", "no-advisory", "failed", "interrupted"};
const char* const kVersionChecks[] = {"upgrade", "same", "downgrade", "unit-silent", "below-minimum-version"};

template <size_t N>
bool oneOf(const std::string& value, const char* const (&names)[N])
{
    for (const char* name : names)
        if (value == name) return true;
    return false;
}

bool isRecordOutcome(const std::string& value)
{
    const auto outcome = outcomeNamed(value);
    return outcome && std::ranges::find(kOutcomes, *outcome) != std::end(kOutcomes);
}

// SQLite says "database or disk is full" for a file that reached its size limit and "disk
// I/O error" when the file system itself ran out of room; both mean the same to whoever
// has to make room.
bool diskFull(sqlite3* db)
{
    const int code = sqlite3_extended_errcode(db);
    return (code & 0xFF) == SQLITE_FULL || ((code & 0xFF) == SQLITE_IOERR && sqlite3_system_errno(db) == ENOSPC);
}

std::string errorOf(sqlite3* db, const char* what)
{
    if (!db) return std::string(what) + ": out of memory";
    return std::string(what) + ": " + (diskFull(db) ? "disk full" : sqlite3_errmsg(db));
}

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bindText(int index, const std::string& text)
    {
        sqlite3_bind_text(m_stmt, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

bool exec(sqlite3* db, const char* sql, std::string& error)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    error = errorOf(db, "history");
    return false;
}

void rollback(sqlite3* db)
{
    std::string ignored;
    exec(db, "ROLLBACK", ignored);
}

// Runs the query `sql` with its parameters set by `bind`, handing each row to `take`; false
// (and `error` says why) when the history cannot be read.
bool eachRow(sqlite3* db, const std::string& sql, const std::function<void(Statement&)>& bind,
             const std::function<void(sqlite3_stmt*)>& take, std::string& error)
{
    Statement select(db, sql.c_str());
    int step = SQLITE_ERROR;
    if (select) {
        bind(select);
        while ((step = sqlite3_step(select.get())) == SQLITE_ROW) take(select.get());
    }
    if (step == SQLITE_DONE) return true;
    error = errorOf(db, "history");
    return false;
}

// A record from the columns of recordColumns(), from column 0 on.
RunRecord readRecord(sqlite3_stmt* s)
{
    RunRecord r;
    const auto& columns = localColumns();
    for (size_t i = 0; i < columns.size(); ++i) columns[i].read(s, static_cast<int>(i), r);
    return r;
}

// A record as readRecord reads it, and its revision in the column after the record's.
UnforwardedRecord unforwardedRecord(sqlite3_stmt* s)
{
    return {readRecord(s), sqlite3_column_int64(s, static_cast<int>(localColumns().size()))};
}

// What the file says about itself, read without changing it.
struct FileState {
    int64_t applicationId = 0;
    int userVersion = 0;
    int objects = 0;           // tables, indexes, views, triggers
    bool hasRuns = false;      // a `runs` table with the columns of its version
};

std::optional<int64_t> pragmaValue(sqlite3* db, const char* sql)
{
    Statement s(db, sql);
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(s.get(), 0);
}

// The count a "SELECT count(*)" query gives; nothing (and `error` says why) when the history
// cannot be read.
std::optional<int64_t> countOf(sqlite3* db, const char* sql, std::string& error)
{
    const auto count = pragmaValue(db, sql);
    if (!count) error = errorOf(db, "history");
    return count;
}

bool hasColumns(sqlite3* db, const char* columns)
{
    // Preparing reads the schema only; it fails when the table or a column is missing.
    const std::string sql = std::string("SELECT ") + columns + " FROM runs LIMIT 0";
    return static_cast<bool>(Statement(db, sql.c_str()));
}

std::optional<FileState> readState(sqlite3* db)
{
    const auto applicationId = pragmaValue(db, "PRAGMA application_id");
    const auto userVersion = pragmaValue(db, "PRAGMA user_version");
    const auto objects = pragmaValue(db, "SELECT count(*) FROM sqlite_master");
    if (!applicationId || !userVersion || !objects) return std::nullopt;
    FileState s;
    s.applicationId = *applicationId;
    s.userVersion = static_cast<int>(*userVersion);
    s.objects = static_cast<int>(*objects);
    if (s.userVersion >= 1 && s.userVersion <= kSchemaVersion)
        s.hasRuns = hasColumns(db, columnsOfVersion(s.userVersion).c_str());
    return s;
}

// Why the file is not a history this program may use; empty when it is one (or is empty).
std::string refusalOf(const FileState& s)
{
    const std::string notOurs = "not a run history of vlx730-update, left unchanged (";
    if (s.applicationId != 0 && s.applicationId != kApplicationId) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(static_cast<uint32_t>(s.applicationId)));
        return notOurs + "application_id " + id + ")";
    }
    if (s.userVersion > kSchemaVersion)
        return "written by a newer program (schema " + std::to_string(s.userVersion) + ")";
    if (s.userVersion < 0) return notOurs + "user_version " + std::to_string(s.userVersion) + ")";
    if (s.userVersion == 0) {
        if (s.objects > 0) return notOurs + "it holds tables of another program)";
        return {};
    }
    // Version 1 files predate the application id; later files always carry it.
    const int64_t expectedId = s.userVersion == 1 ? 0 : kApplicationId;
    if (s.applicationId != expectedId || !s.hasRuns)
        return notOurs + "schema " + std::to_string(s.userVersion) + " without our runs table)";
    return {};
}

void sqlNewRecordId(sqlite3_context* context, int, sqlite3_value**)
{
    const std::string id = newRecordId();
    if (id.empty()) {
        sqlite3_result_error(context, "no source of random bytes for a record id", -1);
        return;
    }
    sqlite3_result_text(context, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
}

// Brings the file from schema `from` to the current one, a migration a version, inside the
// caller's transaction; a new file (version 0) climbs the whole ladder, so that it has the
// same table as a migrated one.
bool upgrade(sqlite3* db, int from, std::string& error)
{
    for (int v = from + 1; v <= kSchemaVersion; ++v) {
        if (!exec(db, std::string(vlx_sql::kLocalMigrations[v - 1]).c_str(), error)) return false;
    }
    const std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) + ";PRAGMA user_version=" +
                              std::to_string(kSchemaVersion) + ";";
    return exec(db, stamp.c_str(), error);
}

bool isRecordId(const std::string& id)
{
    if (id.size() != 36) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The outcome a record without one implies, as for the rows of a version-1 file.
std::string impliedOutcome(const RunRecord& r)
{
    if (!r.status) return outcomeName(WorkerOutcome::Refused);
    return outcomeName(*r.status == 0 ? WorkerOutcome::Confirmed : WorkerOutcome::NotConfirmed);
}

// A refusal's reason as the programs name it: a short lower-case word with dashes.
bool isReasonWord(const std::string& word)
{
    if (word.empty() || word.size() > 64) return false;
    for (const char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// A minisign key ID as people see it: 16 upper-case hexadecimal digits.
bool isKeyId(const std::string& id)
{
    if (id.size() != 16) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Empty when the record's fields are values the history stores; otherwise what is wrong.
std::string invalidField(const RunRecord& r)
{
    if (!vlx::isUtcTime(r.startedUtc))
        return "start time \"" + r.startedUtc + "\" is not of the form 2026-12-16T06:30:15.250Z";
    if (!r.id.empty() && !isRecordId(r.id)) return "record id \"" + r.id + "\" is not a lowercase UUID";
    if (!isRecordOutcome(r.outcome)) return "unknown outcome \"" + r.outcome + "\"";
    if (r.check && !oneOf(*r.check, kCheckResults)) return "unknown check result \"" + *r.check + "\"";
    if (r.attempt < 1) return "attempt " + std::to_string(r.attempt) + " is not a run number";
    if (r.slot && *r.slot < 1) return "slot " + std::to_string(*r.slot) + " is not a slot number";
    if (r.releaseId && *r.releaseId < 1) return "release " + std::to_string(*r.releaseId) + " is not a release id";
    if (r.versionCheck && !oneOf(*r.versionCheck, kVersionChecks))
        return "unknown version check \"" + *r.versionCheck + "\"";
    if (r.signerKeyId && !isKeyId(*r.signerKeyId)) return "signer key ID \"" + *r.signerKeyId + "\" is not 16 upper-case hex digits";
    if (r.refusal && r.outcome != outcomeName(WorkerOutcome::Refused))
        return "a reason of refusal for a run that was not refused";
    if (r.refusal && !isReasonWord(*r.refusal)) return "reason of refusal \"" + *r.refusal + "\" is not a reason";
    return {};
}

// Binds the record as ?1 record_id, ?2 started_utc, ... (recordColumns()).
void bindRecord(Statement& s, const RunRecord& r)
{
    const auto& columns = localColumns();
    for (size_t i = 0; i < columns.size(); ++i) columns[i].bind(s.get(), static_cast<int>(i + 1), r);
}

// Runs one bound statement as a transaction of its own; the number of rows it changed.
std::optional<int> writeAlone(sqlite3* db, Statement& s, std::string& error)
{
    if (!exec(db, "BEGIN IMMEDIATE", error)) return std::nullopt;
    if (sqlite3_step(s.get()) != SQLITE_DONE) {
        error = errorOf(db, "history");
        rollback(db);
        return std::nullopt;
    }
    const int changed = sqlite3_changes(db);
    if (!exec(db, "COMMIT", error)) {
        rollback(db);
        return std::nullopt;
    }
    return changed;
}

// Writes the record with `sql`, an INSERT of recordColumns() from recordValues(), as a
// transaction of its own.
bool insertRecord(sqlite3* db, const std::string& sql, const RunRecord& r, std::string& error)
{
    Statement s(db, sql.c_str());
    if (!s) {
        error = errorOf(db, "history");
        return false;
    }
    bindRecord(s, r);
    return writeAlone(db, s, error).has_value();
}

// Runs an UPDATE of one record as a transaction of its own; `missing` is the error when it
// changed no row.
bool updateOne(sqlite3* db, Statement& s, const std::string& missing, std::string& error)
{
    const auto changed = writeAlone(db, s, error);
    if (!changed) return false;
    if (*changed == 0) {
        error = missing;
        return false;
    }
    return true;
}

bool randomBytes(unsigned char* out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    if (got == size) return true;
    // Kernels without getrandom(2), or sandboxes that forbid it: the device gives the same bytes.
    const vlx::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd.get(), out + got, size - got);
        if (n > 0) got += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else break;
    }
    return got == size;
}

} // namespace

bool isFailedOutcome(const std::string& outcome)
{
    const auto named = outcomeNamed(outcome);
    return named == WorkerOutcome::NotConfirmed || named == WorkerOutcome::Aborted ||
           named == WorkerOutcome::Interrupted || named == WorkerOutcome::NoResult;
}

std::string newRecordId()
{
    unsigned char b[16];
    if (!randomBytes(b, sizeof b)) return {};
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1 (RFC 4122)
    const std::string hex = vlx::hexOf(std::span<const uint8_t>(b, sizeof b));
    return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
           hex.substr(20);
}

RunHistory::~RunHistory()
{
    sqlite3_close_v2(m_db);
}

std::unique_ptr<RunHistory> RunHistory::open(const std::string& path, std::string& error)
{
    return openFile(path, true, error);
}

std::unique_ptr<RunHistory> RunHistory::openExisting(const std::string& path, bool& missing, std::string& error)
{
    std::error_code ec;
    missing = !std::filesystem::exists(std::filesystem::symlink_status(path, ec));
    if (missing) {
        error = "history " + path + ": there is no history here";
        return nullptr;
    }
    return openFile(path, false, error);
}

std::unique_ptr<RunHistory> RunHistory::openFile(const std::string& path, bool create, std::string& error)
{
    const auto folder = std::filesystem::path(path).parent_path();
    if (create && !folder.empty()) {
        std::error_code ec;
        vlx::makePrivateFolders(folder, ec);
    }
    const std::string where = "history " + path;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK) {
        error = errorOf(db, where.c_str());
        sqlite3_close_v2(db);
        return nullptr;
    }
    std::unique_ptr<RunHistory> history(new RunHistory(db));
    // Other runs of the same station (several processes) may be writing: wait for their
    // transactions rather than lose a record.
    history->setBusyTimeout(kDefaultBusyTimeoutMs);
    if (sqlite3_create_function_v2(db, kNewRecordIdFunction, 0, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   sqlNewRecordId, nullptr, nullptr, nullptr) != SQLITE_OK) {
        error = errorOf(db, where.c_str());
        return nullptr;
    }

    // Nothing is written before the file is known to be ours (or empty).
    auto state = readState(db);
    if (!state) {
        error = errorOf(db, where.c_str());
        return nullptr;
    }
    if (const std::string refusal = refusalOf(*state); !refusal.empty()) {
        error = where + ": " + refusal;
        return nullptr;
    }
    // WAL lets `history` readers run while a station writes.
    if (!exec(db, "PRAGMA journal_mode=WAL", error)) {
        error = errorOf(db, where.c_str());
        return nullptr;
    }
    if (state->userVersion == kSchemaVersion) return history;

    // Another process may be setting up the same file: look again under the write lock.
    if (!exec(db, "BEGIN IMMEDIATE", error)) {
        error = errorOf(db, where.c_str());
        return nullptr;
    }
    state = readState(db);
    std::string refusal = state ? refusalOf(*state) : errorOf(db, "reading");
    if (refusal.empty() && state->userVersion < kSchemaVersion && !upgrade(db, state->userVersion, error))
        refusal = errorOf(db, "setting up the schema");
    if (!refusal.empty()) {
        rollback(db);
        error = where + ": " + refusal;
        return nullptr;
    }
    if (!exec(db, "COMMIT", error)) {
        error = errorOf(db, where.c_str());
        rollback(db);
        return nullptr;
    }
    return history;
}

bool RunHistory::insert(RunRecord& r, std::string& error)
{
    if (const std::string invalid = invalidField(r); !invalid.empty()) {
        error = "history: " + invalid;
        return false;
    }
    if (r.id.empty()) {
        r.id = newRecordId();
        if (r.id.empty()) {
            error = "history: no source of random bytes for a record id";
            return false;
        }
    }
    return insertRecord(m_db, "INSERT INTO runs (" + recordColumns() + ") VALUES (" + recordValues() + ")", r, error);
}

bool RunHistory::begin(RunRecord& r, std::string& error)
{
    r.outcome = outcomeName(WorkerOutcome::Running);
    return insert(r, error);
}

bool RunHistory::append(RunRecord& r, std::string& error)
{
    if (r.outcome.empty()) r.outcome = impliedOutcome(r);
    if (r.outcome == outcomeName(WorkerOutcome::Running)) {
        error = "history: a record appended at once needs a final outcome, not \"running\"";
        return false;
    }
    return insert(r, error);
}

namespace {
// The checks of a record that carries a run's end; empty when it may be written.
std::string finishedRecordProblem(RunRecord& r)
{
    if (r.outcome.empty()) r.outcome = impliedOutcome(r);
    if (r.id.empty()) return "history: finishing a record needs its id";
    if (r.outcome == outcomeName(WorkerOutcome::Running))
        return "history: finishing record " + r.id + " needs a final outcome, not \"running\"";
    if (const std::string invalid = invalidField(r); !invalid.empty()) return "history: " + invalid;
    return {};
}
} // namespace

bool RunHistory::finish(const RunRecord& record, std::string& error)
{
    RunRecord r = record;
    if (const std::string problem = finishedRecordProblem(r); !problem.empty()) {
        error = problem;
        return false;
    }
    Statement s(m_db, ("UPDATE runs SET " + completion() + " WHERE record_id = ?1").c_str());
    if (!s) {
        error = errorOf(m_db, "history");
        return false;
    }
    bindRecord(s, r);
    return updateOne(m_db, s, "history: no record " + r.id + " to finish", error);
}

bool RunHistory::finishOrInsert(const RunRecord& record, std::string& error)
{
    RunRecord r = record;
    if (const std::string problem = finishedRecordProblem(r); !problem.empty()) {
        error = problem;
        return false;
    }
    return insertRecord(m_db,
                        "INSERT INTO runs (" + recordColumns() + ") VALUES (" + recordValues() +
                            ") ON CONFLICT (record_id) DO UPDATE SET " + completion(),
                        r, error);
}

void RunHistory::setBusyTimeout(int ms)
{
    sqlite3_busy_timeout(m_db, ms);
}

bool RunHistory::finishWithoutResult(const std::string& id, int64_t durationMs, std::string& error)
{
    Statement s(m_db, "UPDATE runs SET outcome = 'no-result', reason = 'no-result', duration_ms = ?2, revision = revision + 1"
                      " WHERE record_id = ?1 AND outcome = 'running'");
    if (!s) {
        error = errorOf(m_db, "history");
        return false;
    }
    s.bindText(1, id);
    sqlite3_bind_int64(s.get(), 2, durationMs);
    return updateOne(m_db, s, "history: no running record " + id + " to complete", error);
}

std::optional<std::vector<RunRecord>> RunHistory::list(const std::string& serial, const std::string& since,
                                                       std::string& error)
{
    std::optional<uint32_t> wanted;
    if (!serial.empty()) {
        wanted = vlx::parseHexSerial(serial);
        if (!wanted) {
            error = "history: \"" + serial + "\" is not a serial number (up to 8 hexadecimal digits)";
            return std::nullopt;
        }
    }
    const std::string sql = "SELECT " + recordColumns() +
                            " FROM runs WHERE ?1 = '' OR started_utc >= ?1 ORDER BY started_utc, id";
    std::vector<RunRecord> records;
    const bool read = eachRow(
        m_db, sql, [&](Statement& select) { select.bindText(1, since); },
        [&](sqlite3_stmt* row) {
            RunRecord r = readRecord(row);
            // Serial numbers are compared as numbers: units report them with or without leading
            // zeros, in either case.
            if (!wanted || vlx::parseHexSerial(r.serial) == wanted) records.push_back(std::move(r));
        },
        error);
    if (!read) return std::nullopt;
    return records;
}

bool RunHistory::lastRunOf(const std::string& serial, std::optional<RunRecord>& last, std::string& error)
{
    last.reset();
    const std::string sql = "SELECT " + recordColumns() +
                            " FROM runs WHERE serial = ?1 AND outcome <> 'refused' ORDER BY started_utc DESC, id DESC"
                            " LIMIT 1";
    return eachRow(
        m_db, sql, [&](Statement& select) { select.bindText(1, serial); },
        [&](sqlite3_stmt* row) { last = readRecord(row); }, error);
}

std::optional<std::vector<UnforwardedRecord>> RunHistory::unforwarded(int limit, std::string& error)
{
    const std::string sql = "SELECT " + recordColumns() +
                            ", revision FROM runs WHERE forwarded_revision < revision AND rejected_revision < revision"
                            " ORDER BY id LIMIT ?1";
    std::vector<UnforwardedRecord> records;
    const bool read = eachRow(
        m_db, sql, [&](Statement& select) { sqlite3_bind_int(select.get(), 1, limit); },
        [&](sqlite3_stmt* row) { records.push_back(unforwardedRecord(row)); }, error);
    if (!read) return std::nullopt;
    return records;
}

bool RunHistory::markForwarded(const std::vector<UnforwardedRecord>& sent, std::string& error,
                               const std::vector<RejectedRecord>& rejected)
{
    // A row written again since it was read keeps its newer revision unsent.
    Statement s(m_db, "UPDATE runs SET forwarded_revision = max(forwarded_revision, ?2) WHERE record_id = ?1");
    Statement r(m_db, "UPDATE runs SET rejected_revision = ?2, rejected_why = ?3 WHERE record_id = ?1");
    if (!s || !r) {
        error = errorOf(m_db, "history");
        return false;
    }
    if (!exec(m_db, "BEGIN IMMEDIATE", error)) return false;
    const auto step = [&](Statement& statement) {
        if (sqlite3_step(statement.get()) == SQLITE_DONE) return true;
        error = errorOf(m_db, "history");
        rollback(m_db);
        return false;
    };
    for (const auto& u : sent) {
        sqlite3_reset(s.get());
        s.bindText(1, u.record.id);
        sqlite3_bind_int64(s.get(), 2, u.revision);
        if (!step(s)) return false;
    }
    for (const auto& j : rejected) {
        sqlite3_reset(r.get());
        r.bindText(1, j.unsent.record.id);
        sqlite3_bind_int64(r.get(), 2, j.unsent.revision);
        r.bindText(3, j.why);
        if (!step(r)) return false;
    }
    if (!exec(m_db, "COMMIT", error)) {
        rollback(m_db);
        return false;
    }
    return true;
}

std::optional<int64_t> RunHistory::unforwardedCount(std::string& error)
{
    return countOf(m_db, "SELECT count(*) FROM runs WHERE forwarded_revision < revision AND rejected_revision < revision",
                   error);
}

std::optional<std::vector<RejectedRecord>> RunHistory::rejected(std::string& error)
{
    const std::string sql = "SELECT " + recordColumns() +
                            ", revision, rejected_why FROM runs WHERE forwarded_revision < revision"
                            " AND rejected_revision >= revision ORDER BY id";
    std::vector<RejectedRecord> records;
    const bool read = eachRow(
        m_db, sql, [](Statement&) {},
        [&](sqlite3_stmt* row) {
            records.push_back({unforwardedRecord(row), columnText(row, static_cast<int>(localColumns().size()) + 1)});
        },
        error);
    if (!read) return std::nullopt;
    return records;
}

std::optional<int64_t> RunHistory::rejectedCount(std::string& error)
{
    return countOf(m_db, "SELECT count(*) FROM runs WHERE forwarded_revision < revision AND rejected_revision >= revision",
                   error);
}

std::optional<int64_t> RunHistory::retryRejected(std::string& error)
{
    Statement s(m_db, "UPDATE runs SET rejected_revision = 0, rejected_why = NULL"
                      " WHERE forwarded_revision < revision AND rejected_revision >= revision");
    if (!s) {
        error = errorOf(m_db, "history");
        return std::nullopt;
    }
    const auto changed = writeAlone(m_db, s, error);
    if (!changed) return std::nullopt;
    return *changed;
}

std::string defaultHistoryPath()
{
    return vlx::xdgUserPath("XDG_STATE_HOME", ".local/state", "vlx730/history.db");
}

bool RunHistory::eachRowOf(const std::string& sql, const std::vector<std::string>& params,
                           const std::function<void(sqlite3_stmt*)>& take, std::string& error)
{
    return ::eachRow(
        m_db, sql,
        [&](Statement& select) {
            for (size_t i = 0; i < params.size(); ++i) select.bindText(static_cast<int>(i) + 1, params[i]);
        },
        take, error);
}
