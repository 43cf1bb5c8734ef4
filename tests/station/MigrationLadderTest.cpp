// The three migration ladders (the local history file, the plant's history tables, the
// release tables): each climbs from every earlier version to the newest and ends with the
// tables a new one has, rows kept; and the server's steps stay the texts the plant servers
// in the field ran.
#include "station/PlantHistory.h"
#include "station/ReleaseServer.h"
#include "station/RunHistory.h"
#include "station/sql/LocalMigrations.h"
#include "station/sql/PlantMigrations.h"
#include "station/sql/ReleaseMigrations.h"
#include "trust/Digests.h"

#include "tests/common/ClusterTest.h"
#include "tests/common/ScratchFolder.h"
#include "tests/station/OlderHistoryFiles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Hashes the bytes exactly as they stand, so a changed space or line break in a step counts as
// much as a changed word.
std::string sha256Hex(std::string_view text)
{
    // The length travels with the pointer, because a string_view need not end in a null character.
    return vlxtrust::sha256Hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()}).value_or("");
}

// Steps and digests are matched by position, so swapping two steps fails here as surely as editing
// one.
TEST(MigrationTexts, TheServersStepsAreTheTextsTheFieldRan)
{
    // A server's functions keep their text as it was sent: a step edited after its release
    // would leave servers set up before and after with different tables.
    const struct {
        const char* ladder;
        std::span<const std::string_view> steps;
        // Lower-case hex in the order of the steps: entry i belongs to step i + 1.
        std::vector<const char*> sha256;
    } ladders[] = {
        {"plant",
         vlx_sql::kPlantMigrations,
         {"b5cbb59d521cf7f63912a3ab67e9b6d5695fbecbf57fde8cc2a94a2bea727d75",
          "af515d414447100f9c9fb17dcbe9c65fd2dd463a150b9682bbce2d39c4ec2300",
          "f360eb7c716106ecb266467c287c0e394aa3d9f642e3003c148d4e1f271ed401",
          "6082e66b38dd507ff7d4d9d22b563c2678920597e0089e0310cb12b75942ecb3",
          "47eecfabd0b22b743eb240606c7a929d9ea5ac903e7ac2a88a8c956feaca6900"}},
        {"release",
         vlx_sql::kReleaseMigrations,
         {"64634f42943d3c438214fbda2ac9cae4df2dba128c40903738c97927fd78f09b",
          "81ad2d6ad280a93fb8d865bc7464836e5a8d6234f037cb3d02c1718eb1c804b4",
          "0a8a65e7c087a07e38def56d57bcaf98eb4c8404ac38b170347ae10b4f30843b"}},
    };
    for (const auto& l : ladders) {
        SCOPED_TRACE(l.ladder);
        // A new step is added to this table with its release.
        ASSERT_GE(l.steps.size(), l.sha256.size());
        // The digests set the bound, and the assertion above keeps l.steps[i] in range. With five
        // digests and six steps, the sixth step is not compared. The message counts from one, so
        // index 0 reads "step 1".
        for (size_t i = 0; i < l.sha256.size(); ++i) EXPECT_EQ(sha256Hex(l.steps[i]), l.sha256[i]) << "step " << i + 1;
    }
}

// What the tables are, as far as a program can tell: columns, constraints, indexes, triggers
// and the functions' texts.
const char kServerTables[] =
    "SELECT concat_ws(E'\\n',"
    " (SELECT string_agg(concat_ws(' ', table_name, column_name, data_type, column_default, is_nullable), ','"
    "   ORDER BY table_name, ordinal_position) FROM information_schema.columns WHERE table_schema = 'vlx730'),"
    " (SELECT string_agg(conname || ' ' || pg_get_constraintdef(oid), ',' ORDER BY conname)"
    "   FROM pg_constraint WHERE connamespace = 'vlx730'::regnamespace),"
    " (SELECT string_agg(indexdef, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = 'vlx730'),"
    " (SELECT string_agg(pg_get_triggerdef(t.oid) || ' ' || t.tgenabled, ',' ORDER BY t.tgname)"
    "   FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid"
    "   WHERE c.relnamespace = 'vlx730'::regnamespace AND NOT t.tgisinternal),"
    " (SELECT string_agg(proname || ' ' || prosecdef || ' ' || md5(prosrc), ',' ORDER BY proname)"
    "   FROM pg_proc WHERE pronamespace = 'vlx730'::regnamespace))";

// The same for a history file.
const char kFileTables[] =
    "SELECT (SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || ifnull(dflt_value, '') ||"
    " ' ' || pk, ',') FROM pragma_table_info('runs')) || ';' ||"
    " (SELECT group_concat(name || ' ' || \"unique\" || ' ' || partial, ',') FROM"
    "  (SELECT * FROM pragma_index_list('runs') ORDER BY name))";

// Returns the first column of the first row as text. SQL NULL comes back as "(null)", and a
// statement that fails or gives no row as a text starting with "ERROR: ", so a comparison that
// fails shows the cause. Only the first statement of the text is compiled; fileExec is for
// several.
std::string fileSql(const std::filesystem::path& file, const std::string& text)
{
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            // The pointer belongs to the statement and dies with it, so the text is copied before
            // the finalize. It is null for SQL NULL, from which a std::string must not be built.
            const auto* v = sqlite3_column_text(s, 0);
            out = v ? reinterpret_cast<const char*>(v) : "(null)";
        } else {
            out = std::string("ERROR: ") + sqlite3_errmsg(db);
        }
        // Finalizing comes before closing, since sqlite3_close refuses a connection that still has
        // a statement. After a failed prepare s is null, which SQLite accepts here.
        sqlite3_finalize(s);
    }
    // Also reached when the open failed, because SQLite usually hands out a handle even then.
    sqlite3_close(db);
    return out;
}

// Runs all the statements of the text in order and returns an empty string on success. SQLite
// stops at the first one that fails; those before it keep their effect unless the text opened a
// transaction.
std::string fileExec(const std::filesystem::path& file, const std::string& text)
{
    sqlite3* db = nullptr;
    std::string out;
    char* message = nullptr;
    // Opening creates a missing file, which is how the older history files below come into being.
    // If the open fails, nothing is executed and message stays null, so the text is taken from the
    // connection instead.
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        out = std::string("ERROR: ") + (message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    sqlite3_close(db);
    return out;
}

// Adds a folder for SQLite files to the shared PostgreSQL cluster, so one test can cover the
// server ladders and the local one.
class MigrationLadderTest : public testsupport::ClusterTest {
protected:
    testsupport::ScratchFolder m_scratch{"vlx-ladders"};
};

// A database or file set up from nothing serves as the model for each ladder. Every earlier
// version is then built by hand, given one row, opened through the program's own code and compared
// with that model, so no list of expected columns has to be kept here.
TEST_F(MigrationLadderTest, EveryLadderClimbsFromEveryEarlierVersionToTheNewest)
{
    // Leaves the whole test, the local history's part at the end included.
    if (noCluster()) return;
    // Captures nothing, as it must to become the plain function pointer that ServerLadder holds.
    const auto connectHistory = [](const std::string& connection, std::string& error) {
        return PlantHistory::connect(connection, 5000, error) != nullptr;
    };
    const auto connectReleases = [](const std::string& connection, std::string& error) {
        return ReleaseServer::connect(connection, 5000, error) != nullptr;
    };
    // Names only columns that the first step already creates, because the same insert runs at
    // every starting version.
    const std::string runRow =
        "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
        " image_sha256, host, outcome, attempt) VALUES ('0f0e0d0c-0b0a-4908-8706-050403020100',"
        " '2026-12-16T06:01:00Z', 61250, '00012AB3', 1, '1.00', 9000, 'aa', 'bench-1', 'confirmed', 1);";
    // Bound to the first step's columns in the same way. Each '\\x00' reaches the server as
    // '\x00', a bytea of one zero byte.
    const std::string releaseRow =
        "INSERT INTO vlx730.releases (product, version, control_name, control_file, image_name, image, sums,"
        " sums_signature, image_sha256, station_groups) VALUES ('VLX730', '1.00', 'UpDateMng.txt', '\\x00',"
        " 'VLX730NA.bin', '\\x00', '\\x00', '\\x00', repeat('a', 64), '{line}');";
    const struct ServerLadder {
        const char* name;
        std::span<const std::string_view> steps;
        // Each ladder counts in a table of its own, so both can live in schema vlx730 of one
        // database.
        const char* versionTable;
        const char* tablesBefore;   // what the ladder's own tables stand on
        bool (*connect)(const std::string&, std::string&);
        const char* rows;
        // A reference to one of the two strings above, which outlive the array.
        const std::string& row;
    } serverLadders[] = {
        {"plant", vlx_sql::kPlantMigrations, "vlx730.schema_version", "CREATE SCHEMA vlx730;", +connectHistory,
         "SELECT count(*) FROM vlx730.runs", runRow},
        {"release", vlx_sql::kReleaseMigrations, "vlx730.release_schema_version", nullptr, +connectReleases,
         "SELECT count(*) FROM vlx730.releases", releaseRow},
    };

    for (const auto& l : serverLadders) {
        const int newest = static_cast<int>(l.steps.size());
        std::string error;
        const std::string fresh = s_cluster->createDatabase();
        ASSERT_TRUE(l.connect(s_cluster->connection(fresh), error)) << l.name << ": " << error;
        // The query describes the whole schema, not one ladder's tables. For the release ladder it
        // therefore takes in the history tables too, which is why those are brought to their
        // newest version before an older release version is built.
        const std::string newTables = s_cluster->sql(fresh, kServerTables);
        for (int from = 1; from < newest; ++from) {
            SCOPED_TRACE(std::string(l.name) + " from version " + std::to_string(from));
            const std::string db = s_cluster->createDatabase();
            std::string setUp;
            if (l.tablesBefore) {
                setUp = l.tablesBefore;
            } else {
                // The release tables stand on the newest history tables.
                ASSERT_TRUE(connectHistory(s_cluster->connection(db), error)) << error;
            }
            setUp += std::string("CREATE TABLE ") + l.versionTable + " (version integer NOT NULL);";
            // Versions count from one and the array from zero: from version 2, steps[0] and
            // steps[1] run.
            for (int v = 1; v <= from; ++v) setUp += std::string(l.steps[v - 1]);
            // The recorded version must match the steps just run, since it tells the program where
            // to start climbing.
            setUp += std::string("INSERT INTO ") + l.versionTable + " VALUES (" + std::to_string(from) + ");" + l.row;
            ASSERT_EQ(s_cluster->sql(db, setUp), "");

            ASSERT_TRUE(l.connect(s_cluster->connection(db), error)) << error;
            EXPECT_EQ(s_cluster->sql(db, std::string("SELECT version FROM ") + l.versionTable), std::to_string(newest));
            EXPECT_EQ(s_cluster->sql(db, l.rows), "1");
            EXPECT_EQ(s_cluster->sql(db, kServerTables), newTables);
        }
    }

    // The local history: files as each earlier program version created them, one row each.
    const int newest = static_cast<int>(std::size(vlx_sql::kLocalMigrations));
    std::string error;
    const auto freshFile = m_scratch.path() / "fresh.db";
    // The history is closed again at the end of this statement, before fileSql opens the same
    // file.
    ASSERT_TRUE(RunHistory::open(freshFile.string(), error)) << error;
    const std::string newFile = fileSql(freshFile, kFileTables);
    for (int from = 1; from < newest; ++from) {
        SCOPED_TRACE("local from version " + std::to_string(from));
        const auto file = m_scratch.path() / ("v" + std::to_string(from) + ".db");
        // Version 1 has neither record_id nor outcome, so its row carries only status 0 and
        // advisory 1. The check for "confirmed" below then shows that the climb fills in the
        // outcome; from version 2 on the row states it itself.
        const std::string row =
            from == 1 ? "INSERT INTO runs (started_utc, duration_ms, serial, port, control_version, image_size,"
                        " image_sha256, status, advisory, host) VALUES ('2026-12-16T06:01:00.000Z', 61250,"
                        " '00012AB3', 1, '1.00', 9000, 'aa', 0, 1, 'bench-1');"
                      : "INSERT INTO runs (record_id, started_utc, duration_ms, serial, port, control_version,"
                        " image_size, image_sha256, status, advisory, host, outcome, check_result, attempt) VALUES"
                        " ('0f0e0d0c-0b0a-4908-8706-050403020100', '2026-12-16T06:01:00.000Z', 61250, '00012AB3',"
                        " 1, '1.00', 9000, 'aa', 0, 1, 'bench-1', 'confirmed', 'advisory', 1);";
        // Version 1 files predate the application id.
        const std::string applicationId = from == 1 ? "" : "PRAGMA application_id=1447843912;";
        // olderHistorySchema answers every number above 8 with the table of version 9, so a ladder
        // that grows needs its next older table added there, or the file would carry a version
        // number that its columns do not match.
        ASSERT_EQ(fileExec(file, applicationId + olderHistorySchema(from) + row + "PRAGMA user_version=" +
                                     std::to_string(from) + ";"),
                  "");

        // Opening is what migrates the file; the checks below read the result.
        auto history = RunHistory::open(file.string(), error);
        ASSERT_TRUE(history) << error;
        const auto records = history->list("", "", error);
        ASSERT_TRUE(records) << error;
        // Stops the test on any other count, since front() on an empty list is undefined.
        ASSERT_EQ(records->size(), 1u);
        EXPECT_EQ(records->front().serial, "00012AB3");
        EXPECT_EQ(records->front().outcome, "confirmed");
        EXPECT_EQ(fileSql(file, "PRAGMA user_version"), std::to_string(newest));
        // Columns are compared in table order, so one added by a step must stand where a new file
        // has it, with the same type, default and NOT NULL.
        EXPECT_EQ(fileSql(file, kFileTables), newFile);
    }
}

} // namespace
