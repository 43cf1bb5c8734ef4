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

} // namespace

bool prepareServerTables(const ServerLadder& ladder, const ServerStatements& server, int& tablesVersion,
                         std::string& error)
{
    const int newest = ladder.newestVersion();
    const std::string tables = std::string(ladder.tables) + " tables";
    const auto versionOnServer = [&](std::string& why) -> std::optional<int> {
        std::string state, value;
        if (!server.run(std::string("SELECT coalesce(max(version), 0) FROM ") + ladder.versionTable, {}, &value, why,
                        state)) {
            // No tables yet: a server this program has never set them up on.
            if (server.connected() &&
                (state == kNoSuchTable || (ladder.missingSchemaMeansNoTables && state == kNoSuchSchema)))
                return 0;
            return std::nullopt;
        }
        return std::atoi(value.c_str());
    };
    const auto newer = [&](int version) {
        error = "its " + tables + " are version " + std::to_string(version) + ", newer than this program's (" +
                std::to_string(newest) + "); update vlx730-update";
        return false;
    };
    std::optional<int> version = versionOnServer(error);
    if (!version) return false;
    tablesVersion = *version;
    if (*version == newest) return true;
    if (*version > newest) return newer(*version);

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
    const auto mayNotChangeThem = [&](const std::string& state) {
        if (!server.connected() || state != kNotPermitted || !tablesExist) return false;
        rollback();
        error.clear();
        return true;
    };
    std::string state;
    if (!server.run(std::string("BEGIN; SELECT pg_advisory_xact_lock(") + kSchemaLock + ");" + ladder.setUp, {},
                    nullptr, error, state)) {
        if (mayNotChangeThem(state)) return true;
        error = !tablesExist && ladder.noTablesRefusal ? ladder.noTablesRefusal(error)
                                                       : "cannot set up its " + tables + " (" + error + ")";
        return rollback();
    }
    version = versionOnServer(error);
    if (!version) return rollback();
    tablesVersion = *version;
    if (*version > newest) {
        rollback();
        return newer(*version);
    }
    for (int v = *version + 1; v <= newest; ++v) {
        if (!server.run(std::string(ladder.migrations[v - 1]), {}, nullptr, error, state)) {
            if (mayNotChangeThem(state)) return true;
            error = "cannot bring its " + tables + " to version " + std::to_string(v) + " (" + error + ")";
            return rollback();
        }
    }
    if (!server.run(std::string("DELETE FROM ") + ladder.versionTable, {}, nullptr, error, state) ||
        !server.run(std::string("INSERT INTO ") + ladder.versionTable + " (version) VALUES ($1::integer)",
                    {std::to_string(newest)}, nullptr, error, state) ||
        !server.run("COMMIT", {}, nullptr, error, state))
        return rollback();
    tablesVersion = newest;
    return true;
}
