#pragma once
// One session with a plant's PostgreSQL server (libpq, loaded at run time): the connection
// made within a deadline (host names looked up within it too), its statements, each with a
// deadline of its own, and the server's notifications. A server that is down, slow or
// silent costs the caller at most that time, never a hang; an exchange that fails or times
// out closes the connection. No message it gives quotes a password.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// The clock of the server's deadlines: real time, whatever clock the run's own waits follow
// (tests shorten those), since the server answers in real time.
int64_t plantClockMs();

class PlantConnection {
public:
    ~PlantConnection();
    PlantConnection(const PlantConnection&) = delete;
    PlantConnection& operator=(const PlantConnection&) = delete;

    // Connects (a libpq connection string or postgresql:// URI) within `timeoutMs`.
    // Nothing, with `error` set ("history server user@host:port/db: ...", no part of the
    // password), when that fails.
    static std::unique_ptr<PlantConnection> open(const std::string& connection, int timeoutMs, std::string& error);
    // When the time given to open runs out (plantClockMs): what the caller sets up on the
    // new connection shares it.
    int64_t openDeadlineMs() const { return m_openDeadlineMs; }

    struct ResultDeleter {
        void operator()(pg_result* r) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    using Params = std::vector<std::optional<std::string>>;

    // One statement (several when `params` is empty and no values are bound) with bound
    // text parameters (nullopt = NULL); the result when the server accepted it, otherwise
    // nothing with `error` (the server's message, as one line) and `sqlState` set.
    Result exec(const std::string& sql, const Params& params, int64_t deadlineMs, std::string& error,
                std::string* sqlState = nullptr);

    // A statement's rows, each value as text (nullopt = NULL), or nothing with `error` (no
    // part of the password) and `sqlState` set.
    using Row = std::vector<std::optional<std::string>>;
    std::optional<std::vector<Row>> query(const std::string& sql, const Params& params, int timeoutMs,
                                          std::string& error, std::string* sqlState = nullptr);

    // The SCRAM-SHA-256 verifier of `password` for `role`, made here, so that a login's
    // password never travels to the server nor reaches its statement log; nothing when
    // libpq cannot make one.
    std::optional<std::string> passwordVerifier(const std::string& password, const std::string& role);

    // False once an exchange failed or timed out: the connection is gone.
    bool connected() const { return m_conn != nullptr; }
    // The connection's socket (-1 when closed), to wait on for notifications.
    int socket() const;
    // Reads what the server has sent without waiting, and hands out the payloads of the
    // notifications on `channel` received so far. False when the connection is gone.
    bool takeNotifications(const std::string& channel, std::vector<std::string>& payloads);

    // The connection string as given, for messages (describeServer) and their redaction.
    const std::string& connectionString() const { return m_connection; }

private:
    PlantConnection(pg_conn* conn, std::string connection, int64_t openDeadlineMs)
        : m_conn(conn), m_connection(std::move(connection)), m_openDeadlineMs(openDeadlineMs)
    {
    }
    void drop();

    pg_conn* m_conn;
    const std::string m_connection;
    const int64_t m_openDeadlineMs;
};

// The value at row `row`, column `column` of a result, as text ("" for NULL).
std::string resultValue(const PlantConnection::Result& r, int row, int column);
// Whether that value is NULL.
bool resultIsNull(const PlantConnection::Result& r, int row, int column);
// How many rows and columns the result has.
int resultRows(const PlantConnection::Result& r);
int resultColumns(const PlantConnection::Result& r);

// "user@host:port/database" of the connection string, from the fields libpq parses out of
// it, for messages; "an unreadable connection string" for one it cannot read (or a URL
// whose password would be split), "no plant server" for an empty one.
std::string describeServer(const std::string& connection);

// Why the connection string cannot work (an unreadable one, a URL of another scheme), in
// words that quote no part of it; empty when libpq can read it.
std::string connectionProblem(const std::string& connection);

// `text` with every password of `connection` (as typed and as libpq reads it) and every
// "password=..." or "user:password@" part replaced by "***".
std::string redactSecrets(std::string text, const std::string& connection);

// The same server and settings as `connection` (every field it sets, in libpq's keyword
// form) for another login: `user`, with `password` when given, else none. Empty for a
// string libpq cannot read.
std::string connectionAs(const std::string& connection, const std::string& user,
                         const std::optional<std::string>& password);

// True when the connection string itself carries a password.
bool connectionHasPassword(const std::string& connection);
