#pragma once
// A plant's history server: one PostgreSQL database that every station forwards its run
// records to, over a PlantConnection. Records are keyed by their record id, so sending one
// again (a retry after a lost reply) changes nothing, and a record the server holds as
// finished is never replaced by an older "running" copy of it. Every exchange has a
// deadline of its own. The tables live in the schema `vlx730`; their version is in
// vlx730.schema_version.
#include "station/PlantConnection.h"
#include "station/PlantFleet.h"
#include "station/RunHistory.h"
#include "station/sql/PlantMigrations.h"

#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The version of the server's tables this program writes: one migration a version.
constexpr int kPlantSchemaVersion = static_cast<int>(std::size(vlx_sql::kPlantMigrations));

struct ServerLadder;
// The migrations of the history tables (the runs and their version), for a plant's set-up.
const ServerLadder& historyTablesLadder();

// Which records a listing of the plant's history selects; empty fields select everything.
struct PlantFilter {
    std::string serial;   // compared as a number, as the local history does
    std::string since;    // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string host;
    bool failedOnly = false;   // only runs that ended without a confirmed update
    // A recall: only the runs that sent this release's image, this control file version or
    // an image whose SHA-256 starts with these hex digits (any case). Any of them leaves out
    // refused and cancelled runs, which sent the unit nothing.
    std::optional<int64_t> release = std::nullopt;
    std::string controlVersion = {};
    std::string imageSha256Prefix = {};

    bool isRecall() const { return release || !controlVersion.empty() || !imageSha256Prefix.empty(); }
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

    // Every unit the plant's records name, by serial, with its last confirmed run (see
    // PlantFleet.h); only SELECT on the runs is needed. A server without the tables gives an
    // error saying there is no plant history.
    std::optional<std::vector<FleetUnit>> fleet(const FleetFilter& filter, int timeoutMs, std::string& error);

    // False once an exchange failed or timed out: the connection is gone.
    bool connected() const { return m_server->connected(); }

    // One statement on this connection, for the server's other tables (the releases); see
    // PlantConnection::query.
    using Row = PlantConnection::Row;
    std::optional<std::vector<Row>> query(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                                          int timeoutMs, std::string& error, std::string* sqlState = nullptr)
    {
        return m_server->query(sql, params, timeoutMs, error, sqlState);
    }
    int socket() const { return m_server->socket(); }
    bool takeNotifications(const std::string& channel, std::vector<std::string>& payloads)
    {
        return m_server->takeNotifications(channel, payloads);
    }

private:
    explicit PlantHistory(std::unique_ptr<PlantConnection> server) : m_server(std::move(server)) {}
    bool prepareSchema(int64_t deadlineMs, std::string& error);
    // `why` with the server named and no part of the password.
    std::string failure(const std::string& why) const;

    std::unique_ptr<PlantConnection> m_server;
    // The version of the server's tables as this connection found (or left) them: a role
    // that may not bring older ones up to date writes the columns they have.
    int m_tablesVersion = kPlantSchemaVersion;
    // Whether the server checks the release a record names (its release tables are of a
    // version that does), so that the records carry it; asked once per connection.
    std::optional<bool> m_sendsRelease;
    // Nothing, with `error` set, when the connection is gone.
    std::optional<bool> sendsRelease(int64_t deadlineMs, std::string& error);
};
