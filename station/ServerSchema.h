#pragma once
// Bringing one group of a plant server's tables (the history's, the releases') to this
// program's version: their migrations are a ladder of numbered steps, and the version the
// server holds is a one-row table of its own. The steps it lacks run in one transaction
// under the schema lock that every station and desk takes, so that two setting up at once
// never cross; tables of a newer version are refused, never changed.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ServerLadder {
    // "history" or "release": the tables' name in messages ("its history tables are ...").
    const char* tables;
    // The table that holds the version, e.g. "vlx730.schema_version".
    const char* versionTable;
    // Run under the lock before the version is read again: creates the version table (and
    // whatever it lives in) when missing.
    const char* setUp;
    // Step n brings the tables from version n-1 to n; the newest version is their count.
    std::span<const std::string_view> migrations;
    // Whether a missing schema (not only a missing version table) means there are no tables yet.
    bool missingSchemaMeansNoTables;
    // The refusal when the tables do not exist and the role may not create them, from the
    // server's message; null for the general "cannot set up its ... tables (...)".
    std::string (*noTablesRefusal)(const std::string& serverMessage);

    int newestVersion() const { return static_cast<int>(migrations.size()); }
};

// One connection's way of running statements, whatever its deadlines.
struct ServerStatements {
    // Runs `sql` with bound text parameters; true when the server accepted it, with
    // `firstValue` (when given) the first value of its first row. Otherwise false, with
    // `error` and `sqlState` set.
    std::function<bool(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                       std::string* firstValue, std::string& error, std::string& sqlState)>
        run;
    // False once the connection is gone.
    std::function<bool()> connected;
};

// Within a transaction the caller has begun, holding the schema lock (schemaLockStatement)
// and with the ladder's setUp run: reads the version into `version`, then runs the steps the
// tables lack and stores the newest version, leaving `version` at it. False with `error`
// (and the server's `sqlState`, when it refused) set when the tables are newer or a step
// fails; the caller rolls back.
bool migrateServerTables(const ServerLadder& ladder, const ServerStatements& server, int& version,
                         std::string& error, std::string& sqlState);

// "SELECT pg_advisory_xact_lock(...)": the schema lock, held until the transaction ends.
std::string schemaLockStatement();

// Brings the ladder's tables to its newest version. `tablesVersion` is the version the
// tables are used at: the newest one, or an older one when the role may not change them (it
// then uses them as they are, once they exist). False with `error` set when the tables are
// newer, or cannot be read or set up; whatever had begun is rolled back.
bool prepareServerTables(const ServerLadder& ladder, const ServerStatements& server, int& tablesVersion,
                         std::string& error);
