#include "station/PlantHistory.h"

#include "platform/SerialText.h"
#include "station/ServerSchema.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iterator>

namespace {

// The server's history tables, one migration a version from 1 (res/sql/plant).
const ServerLadder kHistoryLadder = {
    .tables = "history",
    .versionTable = "vlx730.schema_version",
    .setUp = " CREATE SCHEMA IF NOT EXISTS vlx730;"
             " CREATE TABLE IF NOT EXISTS vlx730.schema_version (version integer NOT NULL);",
    .migrations = vlx_sql::kPlantMigrations,
    .missingSchemaMeansNoTables = true,
    .noTablesRefusal = nullptr,
};

// The release tables' version from which the server checks the release a record names.
constexpr int kReleaseCheckedFrom = 2;

// Runs that ended without a confirmed update (refusals and cancelled runs are not failures).
const char kFailedOutcomes[] = "('not-confirmed', 'aborted', 'interrupted', 'no-result')";

// libpq parameters in at most this many rows per statement (the protocol allows 65535
// parameters per statement).
constexpr size_t kRowsPerStatement = 1000;

using Param = std::optional<std::string>;

Param paramOf(const std::string& text) { return text; }
Param paramOf(int64_t n) { return std::to_string(n); }
Param paramOf(int n) { return std::to_string(n); }
Param paramOf(bool b) { return b ? "true" : "false"; }
template <typename T> Param paramOf(const std::optional<T>& v)
{
    return v ? paramOf(*v) : std::nullopt;
}

// A listing's values come as libpq's text: "t" or "f" for a boolean.
void parseValue(const std::string& text, std::string& into) { into = text; }
void parseValue(const std::string& text, int64_t& into) { into = std::stoll(text); }
void parseValue(const std::string& text, int& into) { into = std::stoi(text); }
void parseValue(const std::string& text, bool& into) { into = text == "t"; }

template <typename T> void readValue(const PlantConnection::Result& r, int row, int column, T& into)
{
    parseValue(resultValue(r, row, column), into);
}
template <typename T> void readValue(const PlantConnection::Result& r, int row, int column, std::optional<T>& into)
{
    if (resultIsNull(r, row, column)) return into.reset();
    parseValue(resultValue(r, row, column), into.emplace());
}

// A field of the record as the server's table holds it.
struct Column {
    const char* name;
    const char* type;
    int since;
    runrecord::ToPlant toPlant;
    const char* read;
    std::function<Param(const RunRecord&)> param;
    std::function<void(const PlantConnection::Result&, int row, int column, RunRecord&)> parse;
};

using runrecord::ToPlant;

// Every field of the record the server's table has, in the order of their declaration.
const std::vector<Column>& plantColumns()
{
    static const std::vector<Column> columns = [] {
        std::vector<Column> out;
        runrecord::forEachField([&](const auto& f) {
            const auto member = f.member;
            out.push_back({f.column, f.postgresType, f.plantSince, f.toPlant, f.postgresRead,
                           [member](const RunRecord& r) { return paramOf(r.*member); },
                           [member](const PlantConnection::Result& res, int row, int column, RunRecord& r) {
                               readValue(res, row, column, r.*member);
                           }});
        });
        return out;
    }();
    return columns;
}

// The fields a station writes to tables of `version`: tables it may not bring up to date
// get the columns they have. The release a run sent goes only to a server that checks it.
std::vector<const Column*> columnsOf(int version, bool withRelease)
{
    std::vector<const Column*> sent;
    for (const Column& c : plantColumns()) {
        if (c.toPlant == ToPlant::ServerSets || c.since > version) continue;
        if (c.toPlant == ToPlant::WithRelease && !withRelease) continue;
        sent.push_back(&c);
    }
    return sent;
}

void appendRecordParams(const RunRecord& r, const std::vector<const Column*>& columns, std::vector<Param>& out)
{
    for (const Column* c : columns) out.push_back(c->param(r));
}

// "INSERT ... VALUES ($1::uuid, ...), ($16::uuid, ...) ON CONFLICT ...": the statement's
// text holds placeholders only, never a value. A record the server holds as finished stays
// as it is: a "running" copy that arrives late (sent before its run ended, its reply lost)
// must not undo it. Its id and host never change.
std::string upsertStatement(size_t rows, const std::vector<const Column*>& columns)
{
    std::string names, updates;
    for (const Column* c : columns) {
        const std::string column = c->name;
        names += (names.empty() ? "" : ", ") + column;
        if (c->toPlant == ToPlant::SentOnce) continue;
        updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
    }
    std::string sql = "INSERT INTO vlx730.runs AS r (" + names + ") VALUES ";
    int n = 1;
    for (size_t row = 0; row < rows; ++row) {
        sql += row ? ", (" : "(";
        for (size_t i = 0; i < columns.size(); ++i, ++n) {
            if (i) sql += ", ";
            sql += "$" + std::to_string(n) + "::" + columns[i]->type;
        }
        sql += ")";
    }
    return sql + " ON CONFLICT (record_id) DO UPDATE SET " + updates + " WHERE r.outcome = 'running'";
}

// What a listing selects of tables of `version`: a column they do not have yet is read as
// NULL, as a run that said nothing there. The release column comes with the release tables,
// which a plant may not have.
std::string listedColumns(int version)
{
    std::string select;
    for (const Column& c : plantColumns()) {
        const std::string read = c.toPlant == ToPlant::WithRelease ? std::string("to_jsonb(runs) ->> '") + c.name + "'"
                                 : c.since > std::max(version, 1)    ? std::string("NULL")
                                 : c.read                            ? std::string(c.read)
                                                                     : std::string(c.name);
        select += (select.empty() ? "" : ", ") + read;
    }
    return select;
}

// Refusals that concern one row, not the connection or the server: its values (data
// exceptions, constraints, the server's trigger), or the sender's rights on that row
// (row-level security). A refusal of the role's rights on the table as a whole (the same
// SQLSTATE, another message) concerns every record: those records wait, and the failure
// is reported, as for a server that is down. PostgreSQL names row-level security in its
// message; a server speaking another language has its refusals treated the safe way, as
// the connection's.
bool isRowRefusal(const std::string& sqlState, const std::string& message)
{
    if (sqlState == "42501") return message.find("row-level security") != std::string::npos;
    return sqlState.rfind("22", 0) == 0 || sqlState.rfind("23", 0) == 0 || sqlState.rfind("44", 0) == 0;
}

// One transaction, each record under a savepoint of its own: a refused record is rolled
// back alone and the others are committed together.
bool storeRowByRow(PlantConnection& server, const std::vector<RunRecord>& records,
                   const std::vector<const Column*>& columns, int64_t deadlineMs,
                   std::vector<PlantHistory::Rejection>& rejected, std::string& error)
{
    rejected.clear();
    if (!server.exec("BEGIN", {}, deadlineMs, error)) return false;
    const std::string upsert = upsertStatement(1, columns);
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<Param> params;
        params.reserve(columns.size());
        appendRecordParams(records[i], columns, params);
        if (!server.exec("SAVEPOINT record", {}, deadlineMs, error)) return false;
        std::string state, why;
        if (server.exec(upsert, params, deadlineMs, why, &state)) {
            if (!server.exec("RELEASE SAVEPOINT record", {}, deadlineMs, error)) return false;
            continue;
        }
        if (!server.connected() || !isRowRefusal(state, why)) {
            error = why;
            return false;
        }
        rejected.push_back({i, redactSecrets(why, server.connectionString())});
        if (!server.exec("ROLLBACK TO SAVEPOINT record", {}, deadlineMs, error)) return false;
    }
    return static_cast<bool>(server.exec("COMMIT", {}, deadlineMs, error));
}

} // namespace

const ServerLadder& historyTablesLadder()
{
    return kHistoryLadder;
}

PlantHistory::~PlantHistory() = default;

std::unique_ptr<PlantHistory> PlantHistory::connect(const std::string& connection, int timeoutMs, std::string& error,
                                                   Purpose purpose)
{
    auto server = PlantConnection::open(connection, timeoutMs, error);
    if (!server) return nullptr;
    const int64_t deadline = server->openDeadlineMs();
    std::unique_ptr<PlantHistory> history(new PlantHistory(std::move(server)));
    if (purpose == Purpose::Write && !history->prepareSchema(deadline, error)) {
        error = redactSecrets("history server " + describeServer(connection) + ": " + error, connection);
        return nullptr;
    }
    return history;
}

std::string PlantHistory::failure(const std::string& why) const
{
    const std::string& connection = m_server->connectionString();
    return redactSecrets("history server " + describeServer(connection) + ": " + why, connection);
}

std::optional<bool> PlantHistory::sendsRelease(int64_t deadlineMs, std::string& error)
{
    if (m_sendsRelease) return m_sendsRelease;
    const auto r =
        m_server->exec("SELECT coalesce(max(version), 0) FROM vlx730.release_schema_version", {}, deadlineMs, error);
    if (!r) {
        if (!m_server->connected()) return std::nullopt;
        // No release tables, or none this role may read: the records name no release.
        error.clear();
        return m_sendsRelease = false;
    }
    return m_sendsRelease = std::atoi(resultValue(r, 0, 0).c_str()) >= kReleaseCheckedFrom;
}

bool PlantHistory::prepareSchema(int64_t deadlineMs, std::string& error)
{
    ServerStatements statements;
    statements.run = [&](const std::string& sql, const std::vector<std::optional<std::string>>& params,
                         std::string* firstValue, std::string& why, std::string& state) {
        const auto r = m_server->exec(sql, params, deadlineMs, why, &state);
        if (!r) return false;
        if (firstValue && resultRows(r) > 0 && resultColumns(r) > 0) *firstValue = resultValue(r, 0, 0);
        return true;
    };
    statements.connected = [this] { return m_server->connected(); };
    return prepareServerTables(kHistoryLadder, statements, m_tablesVersion, error);
}

bool PlantHistory::store(const std::vector<RunRecord>& records, int timeoutMs, std::vector<Rejection>& rejected,
                         std::string& error)
{
    rejected.clear();
    if (records.empty()) return true;
    const int64_t deadline = plantClockMs() + timeoutMs;
    const auto fail = [&](const std::string& why) {
        error = failure(why);
        std::string ignored;
        if (m_server->connected()) m_server->exec("ROLLBACK", {}, deadline, ignored);
        return false;
    };
    const std::optional<bool> withRelease = sendsRelease(deadline, error);
    if (!withRelease) return fail(error);
    const std::vector<const Column*> columns = columnsOf(m_tablesVersion, *withRelease);
    if (!m_server->exec("BEGIN", {}, deadline, error)) return fail(error);
    for (size_t from = 0; from < records.size(); from += kRowsPerStatement) {
        const size_t rows = std::min(kRowsPerStatement, records.size() - from);
        std::vector<Param> params;
        params.reserve(rows * columns.size());
        for (size_t i = from; i < from + rows; ++i) appendRecordParams(records[i], columns, params);
        std::string state;
        if (!m_server->exec(upsertStatement(rows, columns), params, deadline, error, &state)) {
            if (!m_server->connected() || !isRowRefusal(state, error)) return fail(error);
            std::string ignored;
            if (!m_server->exec("ROLLBACK", {}, deadline, ignored)) return fail(ignored);
            if (!storeRowByRow(*m_server, records, columns, deadline, rejected, error)) return fail(error);
            return true;
        }
    }
    if (!m_server->exec("COMMIT", {}, deadline, error)) return fail(error);
    return true;
}

std::optional<std::vector<RunRecord>> PlantHistory::list(const PlantFilter& filter, int timeoutMs, std::string& error)
{
    std::optional<std::string> serial;
    if (!filter.serial.empty()) {
        const auto wanted = vlx::parseHexSerial(filter.serial);
        if (!wanted) {
            error = "history: \"" + filter.serial + "\" is not a serial number (up to 8 hexadecimal digits)";
            return std::nullopt;
        }
        serial = std::to_string(*wanted);
    }
    const int64_t deadline = plantClockMs() + timeoutMs;
    // Tables of an older version (their owner has not brought them up to date) lack the
    // later columns: they list as runs that said nothing there.
    std::string state;
    std::optional<int> version;
    if (const auto r =
            m_server->exec("SELECT coalesce(max(version), 0) FROM vlx730.schema_version", {}, deadline, error, &state))
        version = std::atoi(resultValue(r, 0, 0).c_str());
    const std::string sql =
        "SELECT " + listedColumns(version.value_or(0)) + " FROM vlx730.runs"
        " WHERE ($1::timestamptz IS NULL OR started_utc >= $1::timestamptz)"
        " AND ($2::text IS NULL OR host = $2::text)"
        " AND (NOT $3::boolean OR outcome IN " + std::string(kFailedOutcomes) + ")"
        // Serial numbers compare as numbers, with or without leading zeros, in either case.
        " AND ($4::bigint IS NULL OR CASE WHEN serial ~ '^[0-9A-Fa-f]{1,8}$'"
        " THEN ('x' || lpad(serial, 16, '0'))::bit(64)::bigint END = $4::bigint)"
        " AND (NOT $5::boolean OR outcome NOT IN ('refused', 'cancelled'))"
        // The release column comes with the release tables: without them no run names one.
        " AND ($6::bigint IS NULL OR (to_jsonb(runs) ->> 'release_id')::bigint = $6::bigint)"
        " AND ($7::text IS NULL OR control_version = $7::text)"
        // A prefix of hex digits only (the option checks it), compared without LIKE so that
        // no character of it is a pattern.
        " AND ($8::text IS NULL OR left(lower(image_sha256), length($8::text)) = lower($8::text))"
        " ORDER BY started_utc, record_id";
    const auto unlessEmpty = [](const std::string& text) { return text.empty() ? std::nullopt : paramOf(text); };
    const std::vector<Param> params = {unlessEmpty(filter.since),
                                       unlessEmpty(filter.host),
                                       paramOf(filter.failedOnly),
                                       serial,
                                       paramOf(filter.isRecall()),
                                       paramOf(filter.release),
                                       unlessEmpty(filter.controlVersion),
                                       unlessEmpty(filter.imageSha256Prefix)};
    const auto r = version ? m_server->exec(sql, params, deadline, error, &state) : nullptr;
    if (!r) {
        // A database this program has never written to: nothing is created for a listing.
        if (m_server->connected() && (state == "3F000" || state == "42P01")) error = "no plant history here";
        error = failure(error);
        return std::nullopt;
    }
    std::vector<RunRecord> records;
    const int rows = resultRows(r);
    records.reserve(static_cast<size_t>(rows));
    const auto& columns = plantColumns();
    for (int i = 0; i < rows; ++i) {
        RunRecord rec;
        for (size_t c = 0; c < columns.size(); ++c) columns[c].parse(r, i, static_cast<int>(c), rec);
        records.push_back(std::move(rec));
    }
    return records;
}
