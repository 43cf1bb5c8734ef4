/*
 * Stores releases in PostgreSQL and reads them back over one PlantHistory connection. Connecting
 * also prepares the tables and records their version in `m_tablesVersion`, which the other queries
 * then use to decide whether a release's automatic pause can be read. Values travel as text
 * parameters with casts in the SQL, packages as hex bytea, and answers are picked out by column
 * position, so a SELECT list and the indices reading it must change together. A method that fails
 * returns nothing or false and puts the server's name in front of the error.
 */
#include "station/ReleaseServer.h"

#include "platform/Hex.h"
#include "station/ServerSchema.h"
#include "station/sql/ReleaseMigrations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// A role that may not create the release tables finds none: the desk's first release
// command, as the tables' owner, sets them up.
std::string noReleaseTables(const std::string& serverMessage)
{
    return "there are no release tables yet, and this role may not create them (" + serverMessage +
           "); the tables' owner sets them up with its first release command";
}

// The release tables, one migration a version from 1 (res/sql/release). They live in the
// history's schema, which the history's set-up has made by then.
const ServerLadder kReleaseLadder = {
    .tables = "release",
    .versionTable = "vlx730.release_schema_version",
    .setUp = " CREATE TABLE IF NOT EXISTS vlx730.release_schema_version (version integer NOT NULL);",
    .migrations = vlx_sql::kReleaseMigrations,
    .missingSchemaMeansNoTables = false,
    .noTablesRefusal = noReleaseTables,
};
// A migration added without raising kReleaseSchemaVersion, or the reverse, stops the build here.
static_assert(std::size(vlx_sql::kReleaseMigrations) == kReleaseSchemaVersion);

// Gives a literal the optional type of a query parameter, where an optional without a value stands
// for SQL NULL.
std::optional<std::string> text(const std::string& s) { return s; }

// The counterpart of string_to_array in publish: {"a", "b"} becomes "a,b". No groups give an empty
// string, which PostgreSQL splits into an empty array. A comma inside a name would split it into
// two groups.
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// A text[] value as PostgreSQL prints it ({a,b}); group names hold no quotes or commas.
std::vector<std::string> arrayItems(const std::string& text)
{
    std::vector<std::string> items;
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return items;
    const std::string inner = text.substr(1, text.size() - 2);
    // For "{a,b}" the inner text is "a,b": the first pass takes "a" and moves to 2, the second
    // finds no comma, so the minimum ends the item at size 3, and 4 then ends the loop. "{}" is
    // excluded by the emptiness test, as it would otherwise yield one empty name.
    for (size_t at = 0; at <= inner.size() && !inner.empty();) {
        const size_t comma = std::min(inner.find(',', at), inner.size());
        items.push_back(inner.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

// NULL and text that does not start with a number both become 0, so a caller that must tell NULL
// from zero has to test the optional itself.
int64_t toInt64(const std::optional<std::string>& v)
{
    return v ? std::strtoll(v->c_str(), nullptr, 10) : 0;
}

// NULL and an empty string look alike afterwards; columns where the difference matters are tested
// before this is used.
std::string orEmpty(const std::optional<std::string>& v) { return v.value_or(std::string()); }

// The row of a release's automatic pause, beside the release `r`, as `p` (tables from
// version 3).
std::string pauseJoin(int tablesVersion)
{
    // A LEFT JOIN keeps releases that have no pause row, with `p.release_id` NULL. Any query that
    // uses stateColumns needs this join right after `releases r`, since those expressions name
    // both `r` and `p`. Below version 3 neither mentions `p`.
    return tablesVersion < 3 ? "" : " LEFT JOIN vlx730.release_pauses p ON p.release_id = r.id";
}

} // namespace

const ServerLadder& releaseTablesLadder()
{
    return kReleaseLadder;
}

const char* releaseActionName(ReleaseAction action)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when an action is added.
    switch (action) {
    case ReleaseAction::Pause: return "pause";
    case ReleaseAction::Resume: return "resume";
    case ReleaseAction::Withdraw: return "withdraw";
    }
    return "";
}

std::string byteaHex(const std::string& bytes)
{
    return "\\x" + vlx::hexOf(bytes);
}

// The prefix is required, so an empty string, which is also what a NULL column becomes through
// orEmpty, gives nothing rather than empty bytes.
std::optional<std::string> byteaFromHex(const std::string& text)
{
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::nullopt;
    return vlx::bytesOfHex(std::string_view(text).substr(2));
}

std::unique_ptr<ReleaseServer> ReleaseServer::connect(const std::string& connection, int timeoutMs, std::string& error)
{
    auto plant = PlantHistory::connect(connection, timeoutMs, error, PlantHistory::Purpose::Write);
    if (!plant) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. `m_where` is set here
    // because the error of a failed set-up already needs it.
    std::unique_ptr<ReleaseServer> server(new ReleaseServer(std::move(plant), "release server " + describeServer(connection)));
    if (!server->prepareSchema(timeoutMs, error)) {
        error = server->m_where + ": " + error;
        return nullptr;
    }
    return server;
}

// Lends the shared table set-up this connection through two callbacks. They capture locals by
// reference, so `statements` must not outlive this call. The timeout applies to each statement,
// not to the set-up as a whole.
bool ReleaseServer::prepareSchema(int timeoutMs, std::string& error)
{
    ServerStatements statements;
    statements.run = [&](const std::string& sql, const std::vector<std::optional<std::string>>& params,
                         std::string* firstValue, std::string& why, std::string& state) {
        const auto rows = m_plant->query(sql, params, timeoutMs, why, &state);
        if (!rows) return false;
        // `firstValue` is left untouched when the statement returns no row, and becomes empty when
        // the first value is NULL.
        if (firstValue && !rows->empty() && !rows->front().empty()) *firstValue = orEmpty(rows->front().front());
        return true;
    };
    statements.connected = [this] { return m_plant->connected(); };
    return prepareServerTables(kReleaseLadder, statements, m_tablesVersion, error);
}

// Yields exactly two columns, state then reason, and callers count on that number and order. A
// stored `released` with a pause row reads as `paused` with the row's reason. A stored `withdrawn`
// stays `withdrawn` even if a pause row is still there, because only `released` is overridden.
std::string ReleaseServer::stateColumns() const
{
    if (m_tablesVersion < 3) return "r.state AS state, r.state_reason AS state_reason";
    // A released release the server paused by itself is paused until the desk resumes it.
    return "CASE WHEN p.release_id IS NULL OR r.state <> 'released' THEN r.state ELSE 'paused' END AS state,"
           " CASE WHEN p.release_id IS NULL OR r.state <> 'released' THEN r.state_reason ELSE p.reason END AS state_reason";
}


std::optional<int64_t> ReleaseServer::publish(const ReleaseFiles& files, const ReleasePlan& plan, int timeoutMs,
                                              std::string& error)
{
    char pausePercent[32] = "";
    // Sent as text with two decimals, so 2.5 goes out as "2.50". Without a threshold the parameter
    // is NULL, which is different from a threshold of 0.
    if (plan.pausePercent) std::snprintf(pausePercent, sizeof pausePercent, "%.2f", *plan.pausePercent);
    const std::vector<std::optional<std::string>> params = {
        files.product,
        files.version,
        files.controlName,
        byteaHex(files.control),
        files.imageName,
        byteaHex(files.image),
        byteaHex(files.sums),
        byteaHex(files.sumsSignature),
        files.resourceName,
        files.resource ? std::optional<std::string>(byteaHex(*files.resource)) : std::nullopt,
        files.imageSha256,
        text(plan.testing ? "testing" : "released"),
        joined(plan.groups),
        std::to_string(plan.percent),
        plan.pausePercent ? std::optional<std::string>(pausePercent) : std::nullopt,
        std::to_string(plan.pauseMinRuns),
    };
    // The order of `params` is the numbering $1 to $16, so a new column needs its value at the
    // matching place. The id comes from the same statement through RETURNING, without a second
    // query.
    const auto rows = m_plant->query(
        "INSERT INTO vlx730.releases (product, version, control_name, control_file, image_name, image, sums,"
        " sums_signature, resource_name, resource_package, image_sha256, state, station_groups, percent,"
        " pause_percent, pause_min_runs) VALUES ($1::text, $2::text, $3::text, $4::bytea, $5::text, $6::bytea,"
        " $7::bytea, $8::bytea, $9::text, $10::bytea, $11::text, $12::text, string_to_array($13::text, ','),"
        " $14::integer, $15::numeric, $16::integer) RETURNING id",
        params, timeoutMs, error);
    if (!rows || rows->empty()) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    return toInt64(rows->at(0).at(0));
}

std::optional<std::string> ReleaseServer::change(int64_t id, ReleaseAction action, int timeoutMs, std::string& error)
{
    // `from` is a text[] literal listing the states the action may start from, compared with the
    // state as stateColumns shows it. A release the server paused therefore counts as `paused`,
    // though its row still says `released`.
    const char* target = "";
    const char* from = "";
    switch (action) {
    case ReleaseAction::Pause:
        target = "paused";
        from = "{testing,released}";
        break;
    case ReleaseAction::Resume:
        target = "released";
        from = "{testing,paused}";
        break;
    case ReleaseAction::Withdraw:
        target = "withdrawn";
        from = "{testing,released,paused}";
        break;
    }
    const std::string idText = std::to_string(id);
    // A resumed release starts counting its threshold afresh only by its owner's choice: the
    // reason of an automatic pause is cleared (its row removed), the runs stay. The state is
    // checked as the release is now, the server's own pause included; the update checks the
    // stored state again, for a desk that changed it meanwhile.
    const bool pauseRows = m_tablesVersion >= 3;
    // One statement, so removing the pause row and changing the state succeed or fail together.
    // Take a stored `released` with a pause row: on resume, `current_state` says `paused`,
    // `allowed` passes it, `unpaused` deletes the row, and the update matches through its second
    // condition, since the stored state is still `released`. Pausing the same release stops at
    // `allowed`. Withdrawing it leaves the pause row, as $2 is not `released`. PostgreSQL runs the
    // DELETE although the final SELECT never refers to it.
    const std::string sql =
        "WITH current_state AS (SELECT r.id, " + stateColumns() + " FROM vlx730.releases r" +
        pauseJoin(m_tablesVersion) +
        " WHERE r.id = $1::bigint),"
        " allowed AS (SELECT c.id FROM current_state c WHERE c.state = ANY($3::text[])),"
        + (pauseRows ? " unpaused AS (DELETE FROM vlx730.release_pauses p USING allowed a"
                       " WHERE p.release_id = a.id AND $2::text = 'released'),"
                     : "") +
        " changed AS (UPDATE vlx730.releases r SET state = $2::text, state_reason = NULL FROM allowed a"
        " WHERE r.id = a.id AND (r.state = ANY($3::text[]) OR (r.state = 'released' AND 'paused' = ANY($3::text[])))"
        " RETURNING r.state)"
        " SELECT state FROM changed";
    const auto rows = m_plant->query(sql, {idText, text(target), text(from)}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (!rows->empty()) return orEmpty(rows->at(0).at(0));
    // No row changed, which is not a failed query, so the state is read again purely for the
    // message. Pausing release 7 when it is already paused gives "release 7 is paused: it cannot
    // pause".
    const auto now = m_plant->query("SELECT " + stateColumns() + " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) +
                                        " WHERE r.id = $1::bigint",
                                    {idText}, timeoutMs, error);
    if (!now) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (now->empty()) error = "there is no release " + idText + " (or this role may not see it)";
    else error = "release " + idText + " is " + orEmpty(now->at(0).at(0)) + ": it cannot " + releaseActionName(action);
    return std::nullopt;
}

std::optional<std::vector<ReleaseSummary>> ReleaseServer::list(int timeoutMs, std::string& error)
{
    // The lateral subquery is an aggregate without GROUP BY, so it gives one row even for a
    // release with no runs, and the CROSS JOIN drops no release. Runs with an outcome outside both
    // filters count nowhere: 7 confirmed, 2 aborted and 1 other give 9 runs, 2 of them failed. A
    // station counts only while it follows the release and its group is among the release's
    // groups.
    const auto rows = m_plant->query(
        "SELECT r.id, r.product, r.version, r.station_groups::text, r.percent, r.pause_percent::float8,"
        " r.pause_min_runs, r.image_sha256, r.created_by,"
        " to_char(r.created_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), r.changed_by,"
        " to_char(r.changed_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'), " + stateColumns() + ","
        " (SELECT count(*) FROM vlx730.stations s WHERE s.release_id = r.id"
        "  AND s.station_group = ANY(r.station_groups)),"
        " u.confirmed + u.failed, u.confirmed, u.failed"
        " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) + " CROSS JOIN LATERAL ("
        "  SELECT count(*) FILTER (WHERE outcome = 'confirmed') AS confirmed,"
        "         count(*) FILTER (WHERE outcome IN ('not-confirmed', 'aborted', 'interrupted', 'no-result')) AS failed"
        "  FROM vlx730.runs WHERE release_id = r.id) u"
        " ORDER BY r.id DESC",
        {}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    std::vector<ReleaseSummary> out;
    for (const auto& row : *rows) {
        // The 18 columns include the two from stateColumns, at 12 and 13; a change there shifts
        // every index after them.
        if (row.size() < 18) break;
        ReleaseSummary s;
        s.id = toInt64(row[0]);
        s.product = orEmpty(row[1]);
        s.version = orEmpty(row[2]);
        s.groups = arrayItems(orEmpty(row[3]));
        s.percent = static_cast<int>(toInt64(row[4]));
        // Left unset for NULL, so a release without a threshold is not shown as one with a
        // threshold of 0.
        if (row[5]) s.pausePercent = std::strtod(row[5]->c_str(), nullptr);
        s.pauseMinRuns = static_cast<int>(toInt64(row[6]));
        s.imageSha256 = orEmpty(row[7]);
        s.createdBy = orEmpty(row[8]);
        s.createdUtc = orEmpty(row[9]);
        s.changedBy = orEmpty(row[10]);
        s.changedUtc = orEmpty(row[11]);
        s.state = orEmpty(row[12]);
        s.stateReason = orEmpty(row[13]);
        s.stations = toInt64(row[14]);
        s.runs = toInt64(row[15]);
        s.confirmed = toInt64(row[16]);
        s.failed = toInt64(row[17]);
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::vector<ReleaseServer::Entry>> ReleaseServer::releasesOf(const std::string& group, int timeoutMs,
                                                                           std::string& error)
{
    // Releases in every state are returned, withdrawn ones included, so the caller must look at
    // `state` before using one.
    const auto rows = m_plant->query("SELECT r.id, r.percent, r.image_sha256, " + stateColumns() +
                                         " FROM vlx730.releases r" + pauseJoin(m_tablesVersion) +
                                         " WHERE $1::text = ANY(r.station_groups) ORDER BY r.id DESC",
                                     {group}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    std::vector<Entry> out;
    for (const auto& row : *rows) {
        if (row.size() < 5) break;
        // Entry's fields are in a different order from the columns: state is column 3, percent 1
        // and the digest 2.
        out.push_back({toInt64(row[0]), orEmpty(row[3]), static_cast<int>(toInt64(row[1])), orEmpty(row[2]),
                       orEmpty(row[4])});
    }
    return out;
}

// There are three results: an empty outer optional for a failed query or an unreadable answer,
// with `error` set; an empty inner one when no row came back; otherwise the package. Callers have
// to test both levels. The signature is not checked here; that is verifyRelease's work on the
// returned bytes.
std::optional<std::optional<ReleaseFiles>> ReleaseServer::fetch(int64_t id, int timeoutMs, std::string& error)
{
    const auto rows = m_plant->query(
        "SELECT product, version, control_name, control_file, image_name, image, sums, sums_signature,"
        " resource_name, resource_package, image_sha256 FROM vlx730.releases WHERE id = $1::bigint",
        {std::to_string(id)}, timeoutMs, error);
    if (!rows) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    if (rows->empty()) return std::optional<ReleaseFiles>();
    const auto& row = rows->at(0);
    if (row.size() < 11) {
        error = m_where + ": an unexpected answer";
        return std::nullopt;
    }
    ReleaseFiles f;
    f.product = orEmpty(row[0]);
    f.version = orEmpty(row[1]);
    f.controlName = orEmpty(row[2]);
    f.imageName = orEmpty(row[4]);
    f.resourceName = row[8];
    f.imageSha256 = orEmpty(row[10]);
    // Decodes one bytea column and reports whether it could be read. A NULL counts as unreadable,
    // so the optional resource column is tested for NULL before it is passed in.
    const auto bytes = [&](size_t column, std::string& into) {
        const auto decoded = byteaFromHex(orEmpty(row[column]));
        if (decoded) into = *decoded;
        return decoded.has_value();
    };
    std::string resource;
    if (!bytes(3, f.control) || !bytes(5, f.image) || !bytes(6, f.sums) || !bytes(7, f.sumsSignature) ||
        (row[9] && !bytes(9, resource))) {
        error = m_where + ": release " + std::to_string(id) + " came back in a form this program does not read";
        return std::nullopt;
    }
    if (row[9]) f.resource = resource;
    return std::optional<ReleaseFiles>(std::move(f));
}

std::optional<std::string> ReleaseServer::registerStation(const std::string& host, const std::string& group,
                                                          std::optional<int64_t> following, int timeoutMs,
                                                          std::string& error)
{
    // `station_role` is not among the inserted values, so the table supplies it, and a role that
    // registers again updates its own row. The update leaves `station_group` alone: a station that
    // passes "a" while its row holds "b" gets "b" back, and should go by the returned group.
    // Following nothing stores NULL, which clears an earlier release.
    const auto rows = m_plant->query(
        "INSERT INTO vlx730.stations AS s (host, station_group, release_id) VALUES ($1::text, $2::text, $3::bigint)"
        " ON CONFLICT (station_role) DO UPDATE SET host = excluded.host, release_id = excluded.release_id,"
        " seen_utc = now() RETURNING s.station_group",
        {host, group, following ? std::optional<std::string>(std::to_string(*following)) : std::nullopt}, timeoutMs,
        error);
    if (!rows || rows->empty()) {
        error = m_where + ": " + error;
        return std::nullopt;
    }
    return orEmpty(rows->at(0).at(0));
}

bool ReleaseServer::listen(int timeoutMs, std::string& error)
{
    // LISTEN takes an identifier, not a parameter, so the channel constant is joined into the
    // text. It lasts only as long as the database session. Listening before the catch-up read
    // matters because a release made between a read and a later LISTEN would be in neither.
    if (!m_plant->query(std::string("LISTEN ") + kReleaseChannel, {}, timeoutMs, error)) {
        error = m_where + ": " + error;
        return false;
    }
    return true;
}
