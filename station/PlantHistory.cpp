#include "station/PlantHistory.h"

#include "platform/UdevScan.h"
#include "station/PlantClientLibrary.h"
#include "station/ServerSchema.h"
#include "station/sql/PlantMigrations.h"

#include <libpq-fe.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

namespace {

// Network deadlines are real time: the server answers in real time, whatever clock the
// run's own waits follow (tests shorten those).
int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A server that is slow to answer is stopped by the server itself too, so that it does not
// keep working on a statement the station has given up on.
constexpr char kStatementTimeout[] = "10000";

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
static_assert(std::size(vlx_sql::kPlantMigrations) == kPlantSchemaVersion);

// The record's columns, in the order appendRecordParams binds them, each with the type of
// its parameter. Tables of version 1 and 2 have the first kFieldsOfVersion2 of them.
struct Field {
    const char* column;
    const char* type;
};
constexpr Field kFields[] = {{"record_id", "uuid"},     {"started_utc", "timestamptz"}, {"duration_ms", "bigint"},
                             {"serial", "text"},        {"port", "integer"},            {"control_version", "text"},
                             {"image_size", "bigint"},  {"image_sha256", "text"},       {"status", "integer"},
                             {"advisory", "boolean"},   {"host", "text"},               {"outcome", "text"},
                             {"check_result", "text"},  {"attempt", "integer"},         {"slot", "integer"},
                             {"signer_key_id", "text"}, {"version_check", "text"},      {"from_version", "text"},
                             {"downgrade_allowed_by", "text"}, {"release_id", "bigint"}, {"refusal", "text"}};
constexpr size_t kAllFields = sizeof kFields / sizeof kFields[0];
constexpr size_t kFieldsOfVersion2 = 15;
constexpr size_t kFieldsOfVersion3 = 19;
constexpr size_t kReleaseField = 19;
constexpr size_t kRefusalField = 20;
static_assert(kAllFields == kRefusalField + 1);

// The tables' version from which a run keeps its reason of refusal.
constexpr int kRefusalFrom = 5;

// The release tables' version from which the server checks the release a record names.
constexpr int kReleaseCheckedFrom = 2;

// The fields a station writes to tables of `version`, by their place in kFields: tables it
// may not bring up to date get the columns they have. The release a run sent goes only to a
// server that checks it.
std::vector<size_t> fieldsOf(int version, bool withRelease)
{
    std::vector<size_t> fields;
    for (size_t f = 0; f < (version < 3 ? kFieldsOfVersion2 : kFieldsOfVersion3); ++f) fields.push_back(f);
    if (version >= 3 && withRelease) fields.push_back(kReleaseField);
    if (version >= kRefusalFrom) fields.push_back(kRefusalField);
    return fields;
}

// Runs that ended without a confirmed update (refusals and cancelled runs are not failures).
const char kFailedOutcomes[] = "('not-confirmed', 'aborted', 'interrupted', 'no-result')";

std::optional<std::string> text(const std::string& s) { return s; }

template <typename T> std::optional<std::string> number(const std::optional<T>& v)
{
    return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
}

void appendRecordParams(const RunRecord& r, const std::vector<size_t>& fields, std::vector<std::optional<std::string>>& out)
{
    std::vector<std::optional<std::string>> p;
    p.reserve(kAllFields);
    p.push_back(r.id);
    p.push_back(r.startedUtc);
    p.push_back(std::to_string(r.durationMs));
    p.push_back(r.serial);
    p.push_back(std::to_string(r.port));
    p.push_back(r.controlVersion);
    p.push_back(std::to_string(r.imageSize));
    p.push_back(r.imageSha256);
    p.push_back(number(r.status));
    p.push_back(r.advisory ? std::optional<std::string>(*r.advisory ? "true" : "false") : std::nullopt);
    p.push_back(r.host);
    p.push_back(r.outcome);
    p.push_back(r.check);
    p.push_back(std::to_string(r.attempt));
    p.push_back(number(r.slot));
    p.push_back(r.signerKeyId);
    p.push_back(r.versionCheck);
    p.push_back(r.fromVersion);
    p.push_back(r.downgradeAllowedBy);
    p.push_back(number(r.releaseId));
    p.push_back(r.refusal);
    for (const size_t f : fields) out.push_back(p[f]);
}

// "INSERT ... VALUES ($1::uuid, ...), ($16::uuid, ...) ON CONFLICT ...": the statement's
// text holds placeholders only, never a value. A record the server holds as finished stays
// as it is: a "running" copy that arrives late (sent before its run ended, its reply lost)
// must not undo it. Its id and host never change.
std::string upsertStatement(size_t rows, const std::vector<size_t>& fields)
{
    std::string columns, updates;
    for (const size_t f : fields) {
        const std::string column = kFields[f].column;
        columns += (columns.empty() ? "" : ", ") + column;
        if (column == "record_id" || column == "host") continue;
        updates += (updates.empty() ? "" : ", ") + column + " = excluded." + column;
    }
    std::string sql = "INSERT INTO vlx730.runs AS r (" + columns + ") VALUES ";
    int n = 1;
    for (size_t row = 0; row < rows; ++row) {
        sql += row ? ", (" : "(";
        for (size_t i = 0; i < fields.size(); ++i, ++n) {
            if (i) sql += ", ";
            sql += "$" + std::to_string(n) + "::" + kFields[fields[i]].type;
        }
        sql += ")";
    }
    return sql + " ON CONFLICT (record_id) DO UPDATE SET " + updates + " WHERE r.outcome = 'running'";
}

// libpq parameters in at most this many rows per statement (the protocol allows 65535
// parameters per statement).
constexpr size_t kRowsPerStatement = 1000;

// libpq's messages as one line: their line breaks and indents become single spaces.
std::string trimmed(const std::string& s)
{
    std::string out;
    for (const char c : s) {
        const bool space = c == '\n' || c == '\t' || c == ' ';
        if (space && (out.empty() || out.back() == ' ')) continue;
        out += space ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// "2.0" for 1999 ms: the bound as the reader set it, not the milliseconds left of it.
std::string secondsText(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", (ms + 50) / 100 / 10.0);
    return text;
}

// Waits until the connection's socket is ready for `events`; false at the deadline.
bool waitSocket(PGconn* conn, short events, int64_t deadlineMs, std::string& error)
{
    for (;;) {
        const int64_t left = deadlineMs - nowMs();
        if (left <= 0) {
            error = "no answer in time";
            return false;
        }
        pollfd fd{PQsocket(conn), events, 0};
        if (fd.fd < 0) {
            error = "no connection";
            return false;
        }
        const int n = ::poll(&fd, 1, static_cast<int>(left));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) {
            error = "poll failed";
            return false;
        }
    }
}

struct ConninfoDeleter {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoDeleter>;

Conninfo parseConninfo(const std::string& connection)
{
    char* message = nullptr;
    Conninfo options(PQconninfoParse(connection.c_str(), &message));
    PQfreemem(message);
    return options;
}

std::string optionOf(const Conninfo& options, const char* keyword)
{
    if (!options) return {};
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
        if (std::string(o->keyword) == keyword && o->val) return o->val;
    return {};
}

void replaceAll(std::string& text, const std::string& what, const std::string& with)
{
    if (what.empty()) return;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size()) text.replace(at, what.size(), with);
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    if (text.empty()) return items;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return items;
        at = comma + 1;
    }
}

bool isUri(const std::string& connection)
{
    return connection.rfind("postgresql://", 0) == 0 || connection.rfind("postgres://", 0) == 0;
}

// A URL whose password holds an unencoded '@' or '/': libpq takes the part after it for
// the host or the database, which would then be shown and looked up. libpq reads the user
// and password up to the first '@' or '/', so the host part may hold no further '@', and
// the path none before its query.
bool uriSplitsItsPassword(const std::string& connection)
{
    if (!isUri(connection)) return false;
    const std::string rest = connection.substr(connection.find("://") + 3);
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    const auto ats = std::count(authority.begin(), authority.end(), '@');
    if (ats > 1) return true;
    if (slash == std::string::npos) return false;
    const std::string path = rest.substr(slash, rest.find('?', slash) - slash);
    return path.find('@') != std::string::npos;
}

// The parameters libpq connects with: the string's, then a service's (service= or
// PGSERVICE, from pg_service.conf), then the PG* environment variables and libpq's own
// defaults. libpq resolves them when it sets a connection up; an sslmode it refuses stops
// that set-up before any name is looked up or any packet sent.
Conninfo effectiveOptions(const std::string& connection, std::string& error)
{
    const char* const keys[] = {"dbname", "sslmode", nullptr};
    const char* const values[] = {connection.c_str(), "-", nullptr};
    PGconn* probe = PQconnectStartParams(keys, values, 1);
    if (!probe) {
        error = "out of memory";
        return nullptr;
    }
    Conninfo options(PQconninfo(probe));
    // Without our sslmode the options were never filled in: the service was not found, or
    // the string is unreadable (which the caller has ruled out).
    if (!options || optionOf(options, "sslmode") != "-") {
        error = trimmed(PQerrorMessage(probe));
        options.reset();
    }
    PQfinish(probe);
    return options;
}

bool isAddress(const std::string& host)
{
    unsigned char bytes[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.c_str(), bytes) == 1 || ::inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// The host's addresses (numeric text, at most a few, in the resolver's order), looked up
// without waiting past the deadline; none, with `error` set, when it has none or the name
// server did not answer in time.
std::vector<std::string> lookUpHost(const std::string& host, int64_t deadlineMs, std::string& error)
{
    // getaddrinfo has no deadline: it runs on a thread of its own, and a lookup still
    // running at the deadline is left to finish there with the state it shares.
    struct Lookup {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        int status = 0;
        std::vector<std::string> addresses;
    };
    constexpr size_t kMaxAddresses = 4;
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* result = nullptr;
            const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
            std::vector<std::string> addresses;
            for (const addrinfo* a = status == 0 ? result : nullptr; a && addresses.size() < kMaxAddresses; a = a->ai_next) {
                char text[NI_MAXHOST];
                if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
                    addresses.emplace_back(text);
            }
            if (result) ::freeaddrinfo(result);
            std::lock_guard lock(lookup->mutex);
            lookup->status = status;
            lookup->addresses = std::move(addresses);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        error = "cannot look up " + host + " (no thread for it)";
        return {};
    }
    std::unique_lock lock(lookup->mutex);
    const auto left = std::chrono::milliseconds(std::max<int64_t>(deadlineMs - nowMs(), 0));
    if (!lookup->done.wait_for(lock, left, [&] { return lookup->finished; })) {
        error = "no address for " + host + " in time (the name server does not answer)";
        return {};
    }
    if (lookup->addresses.empty())
        error = "no address for " + host + (lookup->status ? std::string(" (") + ::gai_strerror(lookup->status) + ")" : "");
    return lookup->addresses;
}

} // namespace

std::string describeServer(const std::string& connection)
{
    if (connection.empty()) return "no plant server";
    const Conninfo options = uriSplitsItsPassword(connection) ? nullptr : parseConninfo(connection);
    if (!options) return "an unreadable connection string";
    // Named from the parsed fields only: the text as typed may hold the password.
    const std::string user = optionOf(options, "user");
    std::string host = optionOf(options, "host");
    if (host.empty()) host = optionOf(options, "hostaddr");
    if (host.empty() && !optionOf(options, "service").empty()) host = "service " + optionOf(options, "service");
    const std::string port = optionOf(options, "port");
    const std::string db = optionOf(options, "dbname");
    return (user.empty() ? std::string() : user + "@") + (host.empty() ? "(local socket)" : host) +
           (port.empty() ? std::string() : ":" + port) + "/" + db;
}

std::string connectionProblem(const std::string& connection)
{
    if (connection.empty()) return {};
    static const std::regex scheme(R"(^([A-Za-z][A-Za-z0-9+.-]*)://)");
    std::smatch m;
    if (std::regex_search(connection, m, scheme) && !isUri(connection))
        return "a URL of the scheme \"" + m.str(1) + "\"; the history server needs postgresql:// or postgres://";
    if (uriSplitsItsPassword(connection))
        return "an unreadable connection string (in a URL, write @ as %40 and / as %2F in the password)";
    if (!parseConninfo(connection)) return "an unreadable connection string";
    return {};
}

std::string redactSecrets(std::string text, const std::string& connection)
{
    const std::string password = optionOf(parseConninfo(connection), "password");
    replaceAll(text, password, "***");
    // The URI form holds the password as typed (percent-encoded), between "user:" and "@".
    static const std::regex uriPassword(R"((://[^:/@\s]*:)[^@\s]*@)");
    static const std::regex keywordPassword(R"((password\s*=\s*)('([^'\\]|\\.)*'|[^\s&]*))", std::regex::icase);
    const std::string typed = std::regex_search(connection, uriPassword) ? connection : std::string();
    std::smatch m;
    if (!typed.empty() && std::regex_search(typed, m, uriPassword)) {
        const std::string raw = m.str(0).substr(m.length(1), m.length(0) - m.length(1) - 1);
        replaceAll(text, raw, "***");
    }
    text = std::regex_replace(text, uriPassword, "$1***@");
    text = std::regex_replace(text, keywordPassword, "$1***");
    return text;
}

bool connectionHasPassword(const std::string& connection)
{
    return !optionOf(parseConninfo(connection), "password").empty();
}

void PlantHistory::ResultDeleter::operator()(pg_result* r) const
{
    PQclear(r);
}

PlantHistory::~PlantHistory()
{
    drop();
}

std::optional<bool> PlantHistory::sendsRelease(int64_t deadlineMs, std::string& error)
{
    if (m_sendsRelease) return m_sendsRelease;
    const Result r = exec("SELECT coalesce(max(version), 0) FROM vlx730.release_schema_version", {}, deadlineMs, error);
    if (!r) {
        if (!m_conn) return std::nullopt;
        // No release tables, or none this role may read: the records name no release.
        error.clear();
        return m_sendsRelease = false;
    }
    return m_sendsRelease = std::atoi(PQgetvalue(r.get(), 0, 0)) >= kReleaseCheckedFrom;
}

void PlantHistory::drop()
{
    if (m_conn) PQfinish(m_conn);
    m_conn = nullptr;
}

std::unique_ptr<PlantHistory> PlantHistory::connect(const std::string& connection, int timeoutMs, std::string& error,
                                                   Purpose purpose)
{
    if (!loadPlantClientLibrary(error)) return nullptr;
    const int64_t deadline = nowMs() + timeoutMs;
    const std::string where = "history server " + describeServer(connection);
    // A string libpq cannot read is never handed to it: its messages would quote the text.
    if (const std::string problem = connectionProblem(connection); !problem.empty()) {
        error = where + ": " + problem;
        return nullptr;
    }
    // libpq looks host names up without a deadline of its own: a name server that does not
    // answer would hold the run. Every name libpq would look up (from the string, a service
    // or PGHOST) is looked up here within the deadline, and libpq gets the addresses (the
    // names stay beside them for TLS verification and ~/.pgpass).
    std::string lookupWhy;
    const Conninfo options = effectiveOptions(connection, lookupWhy);
    if (!options) {
        error = redactSecrets(where + ": " + lookupWhy, connection);
        return nullptr;
    }
    const std::vector<std::string> hosts = splitList(optionOf(options, "host"));
    const std::vector<std::string> givenAddresses = splitList(optionOf(options, "hostaddr"));
    const std::vector<std::string> ports = splitList(optionOf(options, "port"));
    std::string hostList, addressList, portList;
    size_t entries = 0;
    bool lookedUp = false;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const std::string& host = hosts[i];
        const std::string port = ports.size() == 1 ? ports[0] : i < ports.size() ? ports[i] : std::string();
        const std::string given = i < givenAddresses.size() ? givenAddresses[i] : std::string();
        std::vector<std::string> addresses;
        // A socket folder, an address, or a name with its address given needs no lookup.
        if (!given.empty() || host.empty() || host[0] == '/' || host[0] == '@') addresses.push_back(given);
        else if (isAddress(host)) addresses.push_back(host);
        else {
            addresses = lookUpHost(host, deadline, lookupWhy);
            lookedUp = true;
            if (addresses.empty() && hosts.size() == 1) {
                error = redactSecrets(where + ": " + lookupWhy, connection);
                return nullptr;
            }
        }
        // libpq tries each address in turn, as it would after its own lookup; each needs
        // the name and port beside it.
        for (const std::string& address : addresses) {
            const char* comma = entries++ ? "," : "";
            hostList += comma + host;
            addressList += comma + address;
            portList += comma + port;
        }
    }
    if (lookedUp && entries == 0) {
        error = redactSecrets(where + ": " + lookupWhy, connection);
        return nullptr;
    }
    // Without a lookup libpq gets the string as it is.
    const char* const keys[] = {"dbname", "fallback_application_name", lookedUp ? "host" : nullptr, "hostaddr", "port",
                                nullptr};
    const char* const values[] = {connection.c_str(), "vlx730-update", hostList.c_str(), addressList.c_str(),
                                  portList.c_str(), nullptr};
    PGconn* conn = PQconnectStartParams(keys, values, 1);
    if (!conn) {
        error = where + ": out of memory";
        return nullptr;
    }
    std::unique_ptr<PlantHistory> server(new PlantHistory(conn, connection));
    // The server's notices ("already exists, skipping", shutdown warnings) are not the
    // station's output; its errors come back through the results.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    const auto fail = [&](const std::string& why) {
        error = redactSecrets(where + ": " + trimmed(why), connection);
        return nullptr;
    };
    if (PQstatus(conn) == CONNECTION_BAD) return fail(PQerrorMessage(conn));
    // libpq's own connect_timeout counts per address and in whole seconds; this deadline
    // holds for the whole connection, TLS included.
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
        if (state == PGRES_POLLING_FAILED) return fail(PQerrorMessage(conn));
        std::string why;
        if (!waitSocket(conn, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, why))
            return fail("no connection within " + secondsText(timeoutMs) + " s (" + why + ")");
        state = PQconnectPoll(conn);
    }
    if (PQsetnonblocking(conn, 1) != 0) return fail(PQerrorMessage(conn));
    if (!server->exec("SELECT set_config('statement_timeout', $1, false)", {text(kStatementTimeout)}, deadline, error) ||
        (purpose == Purpose::Write && !server->prepareSchema(deadline, error))) {
        error = redactSecrets(where + ": " + error, connection);
        return nullptr;
    }
    return server;
}

PlantHistory::Result PlantHistory::exec(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                        int64_t deadlineMs, std::string& error, std::string* sqlState)
{
    if (!m_conn) {
        error = "not connected";
        return nullptr;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const int sent = params.empty() ? PQsendQuery(m_conn, sql.c_str())
                                    : PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent) {
        error = trimmed(PQerrorMessage(m_conn));
        drop();
        return nullptr;
    }
    // Send everything (the socket may take it in parts), then read until the last result.
    for (;;) {
        const int flush = PQflush(m_conn);
        if (flush < 0) break;
        if (flush == 0 && !PQisBusy(m_conn)) break;
        std::string why;
        if (!waitSocket(m_conn, flush == 1 ? POLLIN | POLLOUT : POLLIN, deadlineMs, why)) {
            error = why;
            drop();   // the server rolls back whatever the statement had begun
            return nullptr;
        }
        if (!PQconsumeInput(m_conn)) break;
    }
    Result last;
    std::string failure;
    while (PGresult* r = PQgetResult(m_conn)) {
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.empty()) {
            failure = trimmed(PQresultErrorMessage(r));
            if (sqlState) {
                const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
                *sqlState = state ? state : "";
            }
        }
        last.reset(r);
    }
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        error = failure.empty() ? trimmed(PQerrorMessage(m_conn)) : failure;
        drop();
        return nullptr;
    }
    if (!failure.empty() || !last) {
        error = failure.empty() ? trimmed(PQerrorMessage(m_conn)) : failure;
        return nullptr;
    }
    return last;
}

bool PlantHistory::prepareSchema(int64_t deadlineMs, std::string& error)
{
    ServerStatements statements;
    statements.run = [&](const std::string& sql, const std::vector<std::optional<std::string>>& params,
                         std::string* firstValue, std::string& why, std::string& state) {
        const Result r = exec(sql, params, deadlineMs, why, &state);
        if (!r) return false;
        if (firstValue && PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0) *firstValue = PQgetvalue(r.get(), 0, 0);
        return true;
    };
    statements.connected = [this] { return m_conn != nullptr; };
    return prepareServerTables(kHistoryLadder, statements, m_tablesVersion, error);
}

namespace {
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
} // namespace

bool PlantHistory::store(const std::vector<RunRecord>& records, int timeoutMs, std::vector<Rejection>& rejected,
                         std::string& error)
{
    rejected.clear();
    if (records.empty()) return true;
    const int64_t deadline = nowMs() + timeoutMs;
    const auto fail = [&](const std::string& why) {
        error = redactSecrets("history server " + describeServer(m_connection) + ": " + why, m_connection);
        std::string ignored;
        if (m_conn) exec("ROLLBACK", {}, deadline, ignored);
        return false;
    };
    const std::optional<bool> withRelease = sendsRelease(deadline, error);
    if (!withRelease) return fail(error);
    const std::vector<size_t> fields = fieldsOf(m_tablesVersion, *withRelease);
    if (!exec("BEGIN", {}, deadline, error)) return fail(error);
    for (size_t from = 0; from < records.size(); from += kRowsPerStatement) {
        const size_t rows = std::min(kRowsPerStatement, records.size() - from);
        std::vector<std::optional<std::string>> params;
        params.reserve(rows * fields.size());
        for (size_t i = from; i < from + rows; ++i) appendRecordParams(records[i], fields, params);
        std::string state;
        if (!exec(upsertStatement(rows, fields), params, deadline, error, &state)) {
            if (!m_conn || !isRowRefusal(state, error)) return fail(error);
            std::string ignored;
            if (!exec("ROLLBACK", {}, deadline, ignored)) return fail(ignored);
            if (!storeRowByRow(records, fields, deadline, rejected, error)) return fail(error);
            return true;
        }
    }
    if (!exec("COMMIT", {}, deadline, error)) return fail(error);
    return true;
}

// One transaction, each record under a savepoint of its own: a refused record is rolled
// back alone and the others are committed together.
bool PlantHistory::storeRowByRow(const std::vector<RunRecord>& records, const std::vector<size_t>& fields, int64_t deadlineMs,
                                 std::vector<Rejection>& rejected, std::string& error)
{
    rejected.clear();
    if (!exec("BEGIN", {}, deadlineMs, error)) return false;
    const std::string upsert = upsertStatement(1, fields);
    for (size_t i = 0; i < records.size(); ++i) {
        std::vector<std::optional<std::string>> params;
        params.reserve(fields.size());
        appendRecordParams(records[i], fields, params);
        if (!exec("SAVEPOINT record", {}, deadlineMs, error)) return false;
        std::string state, why;
        if (exec(upsert, params, deadlineMs, why, &state)) {
            if (!exec("RELEASE SAVEPOINT record", {}, deadlineMs, error)) return false;
            continue;
        }
        if (!m_conn || !isRowRefusal(state, why)) {
            error = why;
            return false;
        }
        rejected.push_back({i, redactSecrets(why, m_connection)});
        if (!exec("ROLLBACK TO SAVEPOINT record", {}, deadlineMs, error)) return false;
    }
    return static_cast<bool>(exec("COMMIT", {}, deadlineMs, error));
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
    const int64_t deadline = nowMs() + timeoutMs;
    // Tables of an older version (their owner has not brought them up to date) lack the
    // version check's columns: they list as a run that made none.
    std::string state;
    std::optional<int> version;
    if (const Result r = exec("SELECT coalesce(max(version), 0) FROM vlx730.schema_version", {}, deadline, error, &state))
        version = std::atoi(PQgetvalue(r.get(), 0, 0));
    const std::string versionColumns = version && *version < 3
                                           ? ", NULL, NULL, NULL, NULL"
                                           : ", signer_key_id, version_check, from_version, downgrade_allowed_by";
    const std::string sql =
        "SELECT record_id::text, to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
        " duration_ms, serial, port, control_version, image_size, image_sha256, status, advisory, host, outcome,"
        " check_result, attempt, slot, station_role" + versionColumns +
        // The release column comes with the release tables, which a plant may not have.
        ", to_jsonb(runs) ->> 'release_id', to_jsonb(runs) ->> 'refusal' FROM vlx730.runs"
        " WHERE ($1::timestamptz IS NULL OR started_utc >= $1::timestamptz)"
        " AND ($2::text IS NULL OR host = $2::text)"
        " AND (NOT $3::boolean OR outcome IN " + std::string(kFailedOutcomes) + ")"
        // Serial numbers compare as numbers, with or without leading zeros, in either case.
        " AND ($4::bigint IS NULL OR CASE WHEN serial ~ '^[0-9A-Fa-f]{1,8}$'"
        " THEN ('x' || lpad(serial, 16, '0'))::bit(64)::bigint END = $4::bigint)"
        " ORDER BY started_utc, record_id";
    const std::vector<std::optional<std::string>> params = {
        filter.since.empty() ? std::nullopt : text(filter.since), filter.host.empty() ? std::nullopt : text(filter.host),
        text(filter.failedOnly ? "true" : "false"), serial};
    const Result r = version ? exec(sql, params, deadline, error, &state) : nullptr;
    if (!r) {
        // A database this program has never written to: nothing is created for a listing.
        if (m_conn && (state == "3F000" || state == "42P01")) error = "no plant history here";
        error = redactSecrets("history server " + describeServer(m_connection) + ": " + error, m_connection);
        return std::nullopt;
    }
    std::vector<RunRecord> records;
    const int rows = PQntuples(r.get());
    records.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const auto value = [&](int c) { return std::string(PQgetvalue(r.get(), i, c)); };
        const auto isNull = [&](int c) { return PQgetisnull(r.get(), i, c) != 0; };
        RunRecord rec;
        rec.id = value(0);
        rec.startedUtc = value(1);
        rec.durationMs = std::stoll(value(2));
        rec.serial = value(3);
        rec.port = std::stoi(value(4));
        rec.controlVersion = value(5);
        rec.imageSize = std::stoll(value(6));
        rec.imageSha256 = value(7);
        if (!isNull(8)) rec.status = std::stoi(value(8));
        if (!isNull(9)) rec.advisory = value(9) == "t";
        rec.host = value(10);
        rec.outcome = value(11);
        if (!isNull(12)) rec.check = value(12);
        rec.attempt = std::stoi(value(13));
        if (!isNull(14)) rec.slot = std::stoi(value(14));
        rec.stationRole = value(15);
        const auto optionalValue = [&](int c) { return isNull(c) ? std::nullopt : std::optional<std::string>(value(c)); };
        rec.signerKeyId = optionalValue(16);
        rec.versionCheck = optionalValue(17);
        rec.fromVersion = optionalValue(18);
        rec.downgradeAllowedBy = optionalValue(19);
        if (!isNull(20)) rec.releaseId = std::stoll(value(20));
        rec.refusal = optionalValue(21);
        records.push_back(std::move(rec));
    }
    return records;
}

std::optional<std::vector<PlantHistory::Row>> PlantHistory::query(const std::string& sql,
                                                                  const std::vector<std::optional<std::string>>& params,
                                                                  int timeoutMs, std::string& error, std::string* sqlState)
{
    const Result r = exec(sql, params, nowMs() + timeoutMs, error, sqlState);
    if (!r) {
        error = redactSecrets(error, m_connection);
        return std::nullopt;
    }
    std::vector<Row> rows;
    const int count = PQntuples(r.get());
    const int fields = PQnfields(r.get());
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Row row;
        row.reserve(static_cast<size_t>(fields));
        for (int c = 0; c < fields; ++c)
            row.push_back(PQgetisnull(r.get(), i, c) ? std::nullopt
                                                      : std::optional<std::string>(std::string(
                                                            PQgetvalue(r.get(), i, c),
                                                            static_cast<size_t>(PQgetlength(r.get(), i, c)))));
        rows.push_back(std::move(row));
    }
    return rows;
}

int PlantHistory::socket() const
{
    return m_conn ? PQsocket(m_conn) : -1;
}

bool PlantHistory::takeNotifications(const std::string& channel, std::vector<std::string>& payloads)
{
    if (!m_conn) return false;
    if (!PQconsumeInput(m_conn) || PQstatus(m_conn) == CONNECTION_BAD) {
        drop();
        return false;
    }
    while (PGnotify* n = PQnotifies(m_conn)) {
        if (channel == n->relname) payloads.emplace_back(n->extra ? n->extra : "");
        PQfreemem(n);
    }
    return true;
}
