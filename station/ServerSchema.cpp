#include "station/ServerSchema.h"

#include <cstdlib>

namespace {

// The schema lock: a transaction-scoped advisory lock, the number ours ("VLX7"). The history
// and the release tables are set up under the same one, so that a station setting up the
// runs table and a desk setting up the releases never cross.
constexpr char kSchemaLock[] = "1447843895";

// SQLSTATEs of a schema and of a table that do not exist, and of a right the role lacks.
constexpr char kNoSuchSchema[] = "3F000";
constexpr char kNoSuchTable[] = "42P01";
constexpr char kNotPermitted[] = "42501";

// The version the tables hold: 0 when there are none yet (a server this program has never
// set them up on); nothing, with `why` set, when it cannot be read.
std::optional<int> versionOnServer(const ServerLadder& ladder, const ServerStatements& server, std::string& why,
                                   std::string& state)
{
    std::string value;
    if (!server.run(std::string("SELECT coalesce(max(version), 0) FROM ") + ladder.versionTable, {}, &value, why,
                    state)) {
        if (server.connected() &&
            (state == kNoSuchTable || (ladder.missingSchemaMeansNoTables && state == kNoSuchSchema)))
            return 0;
        return std::nullopt;
    }
    return std::atoi(value.c_str());
}

std::string newerTables(const ServerLadder& ladder, int version)
{
    return std::string("its ") + ladder.tables + " tables are version " + std::to_string(version) +
           ", newer than this program's (" + std::to_string(ladder.newestVersion()) + "); update vlx730-update";
}

} // namespace

std::string schemaLockStatement()
{
    return std::string("SELECT pg_advisory_xact_lock(") + kSchemaLock + ")";
}

bool migrateServerTables(const ServerLadder& ladder, const ServerStatements& server, int& version,
                         std::string& error, std::string& sqlState)
{
    const int newest = ladder.newestVersion();
    // Only a step's refusal keeps the server's state: a role that may not change the tables
    // learns so from the steps, not from reading or storing the version.
    const std::optional<int> found = versionOnServer(ladder, server, error, sqlState);
    if (!found) {
        sqlState.clear();
        return false;
    }
    version = *found;
    if (version > newest) {
        error = newerTables(ladder, version);
        sqlState.clear();
        return false;
    }
    if (version == newest) return true;
    for (int v = version + 1; v <= newest; ++v) {
        if (!server.run(std::string(ladder.migrations[v - 1]), {}, nullptr, error, sqlState)) {
            error = std::string("cannot bring its ") + ladder.tables + " tables to version " + std::to_string(v) +
                    " (" + error + ")";
            return false;
        }
    }
    if (!server.run(std::string("DELETE FROM ") + ladder.versionTable, {}, nullptr, error, sqlState) ||
        !server.run(std::string("INSERT INTO ") + ladder.versionTable + " (version) VALUES ($1::integer)",
                    {std::to_string(newest)}, nullptr, error, sqlState)) {
        sqlState.clear();
        return false;
    }
    version = newest;
    return true;
}

bool prepareServerTables(const ServerLadder& ladder, const ServerStatements& server, int& tablesVersion,
                         std::string& error)
{
    const int newest = ladder.newestVersion();
    const std::string tables = std::string(ladder.tables) + " tables";
    std::string state;
    std::optional<int> version = versionOnServer(ladder, server, error, state);
    if (!version) return false;
    tablesVersion = *version;
    if (*version == newest) return true;
    if (*version > newest) {
        error = newerTables(ladder, *version);
        return false;
    }

    // Older or missing: set up under the lock, reading the version again, since another
    // station may have done it meanwhile. Any failure rolls the whole set-up back.
    const auto rollback = [&] {
        std::string ignoredError, ignoredState;
        if (server.connected()) server.run("ROLLBACK", {}, nullptr, ignoredError, ignoredState);
        return false;
    };
    // A role that may not change the tables uses them as they are, once they exist: the rows
    // a station writes have the same columns in every version, so it writes to older tables
    // until their owner brings them up to date.
    const bool tablesExist = *version >= 1;
    const auto mayNotChangeThem = [&](const std::string& failedState) {
        if (!server.connected() || failedState != kNotPermitted || !tablesExist) return false;
        rollback();
        error.clear();
        return true;
    };
    if (!server.run("BEGIN; " + schemaLockStatement() + ";" + ladder.setUp, {},
                    nullptr, error, state)) {
        if (mayNotChangeThem(state)) return true;
        error = !tablesExist && ladder.noTablesRefusal ? ladder.noTablesRefusal(error)
                                                       : "cannot set up its " + tables + " (" + error + ")";
        return rollback();
    }
    // Read again under the lock: another station may have set them up meanwhile.
    if (!migrateServerTables(ladder, server, tablesVersion, error, state)) {
        if (mayNotChangeThem(state)) return true;
        return rollback();
    }
    if (!server.run("COMMIT", {}, nullptr, error, state)) return rollback();
    return true;
}
