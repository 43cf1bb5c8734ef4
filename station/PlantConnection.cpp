#include "station/PlantConnection.h"

#include "station/PlantClientCalls.h"
#include "station/PlantClientLibrary.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <regex>
#include <system_error>
#include <thread>

int64_t plantClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// A server that is slow to answer is stopped by the server itself too, so that it does not
// keep working on a statement the station has given up on.
constexpr char kStatementTimeout[] = "10000";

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
        const int64_t left = deadlineMs - plantClockMs();
        if (left <= 0) {
            error = "no answer in time";
            return false;
        }
        pollfd fd{plantclient::socket(conn), events, 0};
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
    void operator()(PQconninfoOption* o) const { plantclient::conninfoFree(o); }
};
using Conninfo = std::unique_ptr<PQconninfoOption, ConninfoDeleter>;

Conninfo parseConninfo(const std::string& connection)
{
    char* message = nullptr;
    Conninfo options(plantclient::conninfoParse(connection.c_str(), &message));
    plantclient::freemem(message);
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
    PGconn* probe = plantclient::connectStartParams(keys, values, 1);
    if (!probe) {
        error = "out of memory";
        return nullptr;
    }
    Conninfo options(plantclient::conninfo(probe));
    // Without our sslmode the options were never filled in: the service was not found, or
    // the string is unreadable (which the caller has ruled out).
    if (!options || optionOf(options, "sslmode") != "-") {
        error = trimmed(plantclient::errorMessage(probe));
        options.reset();
    }
    plantclient::finish(probe);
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
    const auto left = std::chrono::milliseconds(std::max<int64_t>(deadlineMs - plantClockMs(), 0));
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

std::string connectionAs(const std::string& connection, const std::string& user,
                         const std::optional<std::string>& password)
{
    const Conninfo options = connectionProblem(connection).empty() ? parseConninfo(connection) : nullptr;
    if (!options) return {};
    // A value libpq reads as one word whatever it holds: in quotes, with ' and \ escaped.
    const auto field = [](const std::string& key, const std::string& value) {
        std::string quoted = "'";
        for (const char c : value) {
            if (c == '\'' || c == '\\') quoted += '\\';
            quoted += c;
        }
        const bool plain = !value.empty() && value.find_first_of(" '\\\t\n") == std::string::npos;
        return key + "=" + (plain ? value : quoted + "'");
    };
    std::string out;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        const std::string key = o->keyword;
        if (!o->val || key == "user" || key == "password") continue;
        out += (out.empty() ? "" : " ") + field(key, o->val);
    }
    out += (out.empty() ? "" : " ") + field("user", user);
    if (password) out += " " + field("password", *password);
    return out;
}

bool connectionHasPassword(const std::string& connection)
{
    return !optionOf(parseConninfo(connection), "password").empty();
}

void PlantConnection::ResultDeleter::operator()(pg_result* r) const
{
    plantclient::clear(r);
}

PlantConnection::~PlantConnection()
{
    drop();
}

void PlantConnection::drop()
{
    if (m_conn) plantclient::finish(m_conn);
    m_conn = nullptr;
}

std::unique_ptr<PlantConnection> PlantConnection::open(const std::string& connection, int timeoutMs,
                                                      std::string& error)
{
    if (!loadPlantClientLibrary(error)) return nullptr;
    const int64_t deadline = plantClockMs() + timeoutMs;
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
    PGconn* conn = plantclient::connectStartParams(keys, values, 1);
    if (!conn) {
        error = where + ": out of memory";
        return nullptr;
    }
    std::unique_ptr<PlantConnection> server(new PlantConnection(conn, connection, deadline));
    // The server's notices ("already exists, skipping", shutdown warnings) are not the
    // station's output; its errors come back through the results.
    plantclient::setNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    const auto fail = [&](const std::string& why) {
        error = redactSecrets(where + ": " + trimmed(why), connection);
        return nullptr;
    };
    if (plantclient::status(conn) == CONNECTION_BAD) return fail(plantclient::errorMessage(conn));
    // libpq's own connect_timeout counts per address and in whole seconds; this deadline
    // holds for the whole connection, TLS included.
    for (PostgresPollingStatusType state = PGRES_POLLING_WRITING; state != PGRES_POLLING_OK;) {
        if (state == PGRES_POLLING_FAILED) return fail(plantclient::errorMessage(conn));
        std::string why;
        if (!waitSocket(conn, state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline, why))
            return fail("no connection within " + secondsText(timeoutMs) + " s (" + why + ")");
        state = plantclient::connectPoll(conn);
    }
    if (plantclient::setnonblocking(conn, 1) != 0) return fail(plantclient::errorMessage(conn));
    if (!server->exec("SELECT set_config('statement_timeout', $1, false)", {kStatementTimeout}, deadline, error)) {
        error = redactSecrets(where + ": " + error, connection);
        return nullptr;
    }
    return server;
}

PlantConnection::Result PlantConnection::exec(const std::string& sql, const Params& params, int64_t deadlineMs,
                                              std::string& error, std::string* sqlState)
{
    if (!m_conn) {
        error = "not connected";
        return nullptr;
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    const int sent = params.empty() ? plantclient::sendQuery(m_conn, sql.c_str())
                                    : plantclient::sendQueryParams(m_conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                                        values.data(), nullptr, nullptr, 0);
    if (!sent) {
        error = trimmed(plantclient::errorMessage(m_conn));
        drop();
        return nullptr;
    }
    // Send everything (the socket may take it in parts), then read until the last result.
    for (;;) {
        const int flush = plantclient::flush(m_conn);
        if (flush < 0) break;
        if (flush == 0 && !plantclient::isBusy(m_conn)) break;
        std::string why;
        if (!waitSocket(m_conn, flush == 1 ? POLLIN | POLLOUT : POLLIN, deadlineMs, why)) {
            error = why;
            drop();   // the server rolls back whatever the statement had begun
            return nullptr;
        }
        if (!plantclient::consumeInput(m_conn)) break;
    }
    Result last;
    std::string failure;
    while (PGresult* r = plantclient::getResult(m_conn)) {
        const auto status = plantclient::resultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failure.empty()) {
            failure = trimmed(plantclient::resultErrorMessage(r));
            if (sqlState) {
                const char* state = plantclient::resultErrorField(r, PG_DIAG_SQLSTATE);
                *sqlState = state ? state : "";
            }
        }
        last.reset(r);
    }
    if (plantclient::status(m_conn) == CONNECTION_BAD) {
        error = failure.empty() ? trimmed(plantclient::errorMessage(m_conn)) : failure;
        drop();
        return nullptr;
    }
    if (!failure.empty() || !last) {
        error = failure.empty() ? trimmed(plantclient::errorMessage(m_conn)) : failure;
        return nullptr;
    }
    return last;
}

std::optional<std::vector<PlantConnection::Row>> PlantConnection::query(const std::string& sql, const Params& params,
                                                                        int timeoutMs, std::string& error,
                                                                        std::string* sqlState)
{
    const Result r = exec(sql, params, plantClockMs() + timeoutMs, error, sqlState);
    if (!r) {
        error = redactSecrets(error, m_connection);
        return std::nullopt;
    }
    std::vector<Row> rows;
    const int count = plantclient::ntuples(r.get());
    const int fields = plantclient::nfields(r.get());
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Row row;
        row.reserve(static_cast<size_t>(fields));
        for (int c = 0; c < fields; ++c)
            row.push_back(plantclient::getisnull(r.get(), i, c) ? std::nullopt
                                                      : std::optional<std::string>(std::string(
                                                            plantclient::getvalue(r.get(), i, c),
                                                            static_cast<size_t>(plantclient::getlength(r.get(), i, c)))));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> PlantConnection::passwordVerifier(const std::string& password, const std::string& role)
{
    if (!m_conn) return std::nullopt;
    char* verifier = plantclient::encryptPasswordConn(m_conn, password.c_str(), role.c_str(), "scram-sha-256");
    if (!verifier) return std::nullopt;
    std::string out = verifier;
    plantclient::freemem(verifier);
    return out;
}

int PlantConnection::socket() const
{
    return m_conn ? plantclient::socket(m_conn) : -1;
}

bool PlantConnection::takeNotifications(const std::string& channel, std::vector<std::string>& payloads)
{
    if (!m_conn) return false;
    if (!plantclient::consumeInput(m_conn) || plantclient::status(m_conn) == CONNECTION_BAD) {
        drop();
        return false;
    }
    while (PGnotify* n = plantclient::notifies(m_conn)) {
        if (channel == n->relname) payloads.emplace_back(n->extra ? n->extra : "");
        plantclient::freemem(n);
    }
    return true;
}

std::string resultValue(const PlantConnection::Result& r, int row, int column)
{
    return plantclient::getvalue(r.get(), row, column);
}

bool resultIsNull(const PlantConnection::Result& r, int row, int column)
{
    return plantclient::getisnull(r.get(), row, column) != 0;
}

int resultRows(const PlantConnection::Result& r)
{
    return plantclient::ntuples(r.get());
}

int resultColumns(const PlantConnection::Result& r)
{
    return plantclient::nfields(r.get());
}
