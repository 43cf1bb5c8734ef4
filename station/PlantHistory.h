#pragma once
// A plant's history server: one PostgreSQL database that every station forwards its run
// records to (libpq). Records are keyed by their record id, so sending one again (a retry
// after a lost reply) changes nothing, and a record the server holds as finished is never
// replaced by an older "running" copy of it. Every exchange has a deadline of its own: a
// server that is down, slow or silent costs the caller at most that time, never a hang.
// The tables live in the schema `vlx730`; their version is in vlx730.schema_version.
#include "station/RunHistory.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;
struct pg_result;

// The version of the server's tables this program writes.
constexpr int kPlantSchemaVersion = 5;

// Which records a listing of the plant's history selects; empty fields select everything.
struct PlantFilter {
    std::string serial;   // compared as a number, as the local history does
    std::string since;    // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string host;
    bool failedOnly = false;   // only runs that ended without a confirmed update
};

class PlantHistory {
public:
    ~PlantHistory();
    PlantHistory(const PlantHistory&) = delete;
    PlantHistory& operator=(const PlantHistory&) = delete;

    // Write: a station, which sets the tables up. Read: a listing, which changes nothing.
    enum class Purpose { Write, Read };

    // Connects (a libpq connection string or postgresql:// URI) within `timeoutMs`; every
    // host name is looked up within that time too. For writing it makes sure the server's
    // tables are this program's version: older ones are brought up to date in one
    // transaction when the role may (a role that may not writes to them as they are), newer
    // ones are refused. Nothing, with `error` set (no part of the password), when that fails.
    static std::unique_ptr<PlantHistory> connect(const std::string& connection, int timeoutMs, std::string& error,
                                                 Purpose purpose = Purpose::Write);

    // A record of a batch the server refused for itself (its values, or the sender's rights
    // on its row), with the server's message.
    struct Rejection {
        size_t index;
        std::string why;
    };

    // Stores the records in one transaction within `timeoutMs`: new ones are inserted, one
    // the server holds as "running" is replaced, one it holds as finished is left alone.
    // When the server refuses one of them, the batch is sent again record by record: the
    // refused ones go to `rejected`, the others are stored. False on any other failure (the
    // connection is then closed, nothing of the batch is stored).
    bool store(const std::vector<RunRecord>& records, int timeoutMs, std::vector<Rejection>& rejected,
               std::string& error);

    // The plant's records, oldest first, each with its station's role. A server without the
    // tables gives an error saying there is no plant history.
    std::optional<std::vector<RunRecord>> list(const PlantFilter& filter, int timeoutMs, std::string& error);

    // False once an exchange failed or timed out: the connection is gone.
    bool connected() const { return m_conn != nullptr; }

    // One statement on this connection with bound text parameters (nullopt = NULL), for the
    // server's other tables (the releases): its rows, each value as text (nullopt = NULL), or
    // nothing with `error` (the server's message, no part of the password) and `sqlState` set.
    using Row = std::vector<std::optional<std::string>>;
    std::optional<std::vector<Row>> query(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                          int timeoutMs, std::string& error, std::string* sqlState = nullptr);
    // The connection's socket (-1 when closed), to wait on for notifications.
    int socket() const;
    // Reads what the server has sent without waiting, and hands out the payloads of the
    // notifications on `channel` received so far. False when the connection is gone.
    bool takeNotifications(const std::string& channel, std::vector<std::string>& payloads);

private:
    struct ResultDeleter {
        void operator()(pg_result* r) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;

    PlantHistory(pg_conn* conn, std::string connection) : m_conn(conn), m_connection(std::move(connection)) {}
    bool prepareSchema(int64_t deadlineMs, std::string& error);
    bool storeRowByRow(const std::vector<RunRecord>& records, const std::vector<size_t>& fields, int64_t deadlineMs, std::vector<Rejection>& rejected,
                       std::string& error);
    // One statement (several when `params` is empty and no values are bound) with bound
    // text parameters (nullopt = NULL); the result when the server accepted it.
    Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params, int64_t deadlineMs,
                std::string& error, std::string* sqlState = nullptr);
    void drop();

    pg_conn* m_conn;
    const std::string m_connection;
    // The version of the server's tables as this connection found (or left) them: a role
    // that may not bring older ones up to date writes the columns they have.
    int m_tablesVersion = kPlantSchemaVersion;
    // Whether the server checks the release a record names (its release tables are of a
    // version that does), so that the records carry it; asked once per connection.
    std::optional<bool> m_sendsRelease;
    // Nothing, with `error` set, when the connection is gone.
    std::optional<bool> sendsRelease(int64_t deadlineMs, std::string& error);
};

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

// True when the connection string itself carries a password.
bool connectionHasPassword(const std::string& connection);
