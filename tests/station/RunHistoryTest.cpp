// The history database on its own: schema and journal set-up, records begun as running and
// finished later, the migration of older files, refusal of files that are not ours, and the
// filters of its list.
#include "platform/UniqueFd.h"
#include "station/RunHistory.h"

#include "station/ReleasePackage.h"
#include "tests/common/AnotherUser.h"
#include "tests/common/LaterRecordColumns.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"
#include "tests/station/OlderHistoryFiles.h"
#include "station/sql/LocalMigrations.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <map>
#include <set>
#include <string>

namespace {

// "VLXH", the application id of our files.
const char kOurApplicationId[] = "1447843912";

// The schema of a history file this program writes (one migration a version), and that of
// a newer program's.
const std::string kNewestVersion = std::to_string(std::size(vlx_sql::kLocalMigrations));
const std::string kNewerVersion = std::to_string(std::size(vlx_sql::kLocalMigrations) + 1);
// Built from the constant above, which must stay first: constants of one file are initialized in
// the order they are written.
const std::string kNewerSchemaRefusal = "newer program (schema " + kNewerVersion + ")";

// The fixed 4 is the version digit and [89ab] the variant digit of a random UUID. Just lowercase
// hex matches, and the pattern must cover the whole string, so 36 characters are required.
bool isUuidV4(const std::string& id)
{
    static const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, shape);
}

// Runs SQL on a file with sqlite itself; the first column of the last statement's first row.
std::string sql(const std::filesystem::path& file, const std::string& text)
{
    // A connection of its own, apart from the one a RunHistory holds, so the tests see what is
    // really in the file and can also write files RunHistory would not write.
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    std::string out;
    const char* rest = text.c_str();
    // Prepare compiles one statement and moves `rest` past it, so a text of several statements
    // runs in order. A failed one ends the loop, and the statements after it are not run.
    while (rest && *rest) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, rest, -1, &stmt, &rest) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << rest;
            break;
        }
        if (!stmt) continue;  // white space or a comment
        // Stepped once, so one row at most is read from a statement. Queries that need more rows
        // gather them with group_concat.
        const int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW) {
            const auto* value = sqlite3_column_text(stmt, 0);
            // NULL is given as "(null)" to keep it apart from an empty text. A statement without a
            // row leaves the result of an earlier one in place.
            out = value ? reinterpret_cast<const char*>(value) : "(null)";
        } else if (step != SQLITE_DONE) {
            ADD_FAILURE() << sqlite3_errmsg(db);
        }
        // The column's text belongs to the statement and is gone after this call, so it must have
        // been copied into `out` before.
        sqlite3_finalize(stmt);
    }
    // sqlite refuses to close a connection that still has statements, which is why each one is
    // finalized inside the loop.
    sqlite3_close(db);
    return out;
}

// An insert into the runs table of an older file: the columns every file has from schema 2
// on, then `laterColumns`; each row gives their values in that order.
std::string insertRuns(const std::string& laterColumns, const std::vector<std::string>& rows)
{
    // `laterColumns` is joined directly to "attempt", so it must be empty or begin with a comma,
    // as in ", slot".
    std::string text = "INSERT INTO runs (record_id, started_utc, duration_ms, serial, port, control_version,"
                       " image_size, image_sha256, status, advisory, host, outcome, check_result, attempt" +
                       laterColumns + ") VALUES";
    // Rows become "(...), (...)" in one INSERT and are stored in the order given, which the tests
    // rely on when they expect the oldest first.
    for (size_t i = 0; i < rows.size(); ++i) text += (i ? ", (" : " (") + rows[i] + ")";
    return text + ";";
}

// The values of schema 2's columns for a confirmed run of 00012AB3 with the advisory, and for
// a run of 00012AB4 still running.
std::string confirmedRun(const std::string& id, int attempt)
{
    // Fourteen values in the order of the columns in insertRuns. The attempt comes last, so a
    // caller can add the values of later columns by appending, for example, ", 2" for the slot.
    return "'" + id + "', '2026-12-16T06:01:00.000Z', 61250, '00012AB3', 1, '1.00', 9000, 'aa', 0, 1, 'bench-1',"
           " 'confirmed', 'advisory', " + std::to_string(attempt);
}
std::string runningRun(const std::string& id)
{
    // Status, advisory and check are NULL and the duration is 0, as none of them is known before a
    // run ends.
    return "'" + id + "', '2026-12-16T06:02:00.000Z', 0, '00012AB4', 2, '1.00', 9000, 'aa', NULL, NULL, 'bench-1',"
           " 'running', NULL, 1";
}

// Each test gets a new fixture and with it a scratch folder of its own, so no test sees another's
// database. The helpers either go through RunHistory or read and write the same file behind its
// back with plain sqlite.
class RunHistoryTest : public ::testing::Test {
protected:
    // The "nested" folder does not exist at first: RunHistory::open has to make it, while tests
    // that write the file with plain sqlite must make it themselves.
    std::filesystem::path file() const { return m_dir / "nested" / "h.db"; }

    // One statement's single integer or text result, read with sqlite itself.
    std::string query(const std::string& text) { return sql(file(), text); }
    // A migrated file ends up with the columns and indexes of a file made new.
    void expectTheTablesOfAFreshFile()
    {
        std::string error;
        // The returned history is a temporary that closes at the end of this statement, so
        // fresh.db is left complete for the reads below. A failure here leaves this helper, not
        // the test that called it.
        ASSERT_TRUE(RunHistory::open((m_dir / "fresh.db").string(), error)) << error;
        // The default needs coalesce: joining with NULL gives NULL, and group_concat skips NULLs,
        // so a column without a default would drop out of the comparison. "notnull" is quoted
        // because it is also a keyword.
        const std::string columns = "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' ||"
                                    " coalesce(dflt_value, ''), ',') FROM pragma_table_info('runs')";
        EXPECT_EQ(query(columns), sql(m_dir / "fresh.db", columns));
        // Indexes without SQL text are those sqlite makes itself for constraints; they are left
        // out, and the others are compared by name.
        const std::string indexes = "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
                                    " WHERE type = 'index' AND sql IS NOT NULL ORDER BY name)";
        EXPECT_EQ(query(indexes), sql(m_dir / "fresh.db", indexes));
    }

    // Leaves the file an older program wrote: our application id, that version's tables, the
    // statements in `rows`, and the version number.
    void writeOlderFile(const std::string& schema, const std::string& rows, int version)
    {
        // sqlite creates a missing file but not a missing folder.
        std::filesystem::create_directories(file().parent_path());
        // The parts are joined with nothing between them, so `schema` and `rows` must each end
        // with a semicolon.
        query(std::string("PRAGMA application_id=") + kOurApplicationId + ";" + schema + rows +
              "PRAGMA user_version=" + std::to_string(version) + ";");
    }

    // Opens the file, which is then of the newest version.
    std::unique_ptr<RunHistory> openMigrated()
    {
        // The version is read after the open, since opening is what migrates. The pointer may
        // still be null when the open failed, so callers assert it before use.
        auto history = open();
        EXPECT_EQ(query("PRAGMA user_version"), kNewestVersion);
        return history;
    }

    std::unique_ptr<RunHistory> open()
    {
        std::string error;
        auto history = RunHistory::open(file().string(), error);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The caller must check the pointer.
        EXPECT_TRUE(history) << error;
        return history;
    }

    std::vector<RunRecord> list(RunHistory& history, const std::string& serial = "")
    {
        std::string error;
        // The second argument is the earliest start time; left empty it filters nothing.
        auto records = history.list(serial, "", error);
        EXPECT_TRUE(records) << error;
        // A failed list is reported above and then given as an empty one, so the size check in the
        // caller stops the test before it indexes into it.
        return records.value_or(std::vector<RunRecord>{});
    }

    // Must be declared before m_dir, which is initialized from it; members are initialized in the
    // order of declaration.
    testsupport::ScratchFolder m_scratch{"vlx-history"};
    const std::filesystem::path m_dir = m_scratch.path();
};

using testsupport::record;

// Stores one record for each way a status can look (0, negative, none), then reads them back
// through the filters and, for the file's own settings, with plain sqlite.
TEST_F(RunHistoryTest, CreatesItsFolderAndSchemaAndFiltersRecords)
{
    std::string error;
    auto history = RunHistory::open(file().string(), error);
    ASSERT_TRUE(history) << error;
    // Values that look like SQL are stored as they are.
    for (auto r : {record("00012AB3", "2026-12-15T23:59:59.999Z", 0),
                   record("00012AB4", "2026-12-16T06:00:00.000Z", -12),
                   record("'; DROP TABLE runs; --", "2026-12-16T07:00:00.000Z", std::nullopt)})
        ASSERT_TRUE(history->append(r, error)) << error;

    EXPECT_EQ(query("PRAGMA user_version"), kNewestVersion);
    EXPECT_EQ(query("PRAGMA application_id"), kOurApplicationId);
    // The WAL mode is kept in the file itself, so this second connection sees what RunHistory set.
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal");

    struct Case {
        std::string serial, since;
        size_t count;
    };
    // The start of 16 December leaves out the first record, a millisecond before midnight, so two
    // remain. In the last case both filters apply: 00012AB3 ran on the 15th alone, which gives
    // none. The lowercase serial finds the record stored in upper case.
    for (const Case& c : {Case{"", "", 3}, Case{"00012ab4", "", 1}, Case{"", "2026-12-16T00:00:00.000Z", 2},
                          Case{"00012AB3", "2026-12-16T00:00:00.000Z", 0}}) {
        SCOPED_TRACE(c.serial + " " + c.since);
        const auto records = history->list(c.serial, c.since, error);
        ASSERT_TRUE(records) << error;
        EXPECT_EQ(records->size(), c.count);
    }
    const auto all = history->list("", "", error);
    ASSERT_TRUE(all);
    // Records are listed in the order they were added, so the last one appended is at the back.
    EXPECT_EQ(all->back().serial, "'; DROP TABLE runs; --");
    // A missing status has to stay missing: read back as 0 it would look like a confirmed run.
    EXPECT_FALSE(all->back().status.has_value());
    EXPECT_EQ(all->front().status, 0);
    // A record appended without an outcome gets the one its status implies.
    EXPECT_EQ(all->at(0).outcome, "confirmed");
    // Status 0 implies "confirmed", any other number such as -12 "not-confirmed", and no status at
    // all "refused".
    EXPECT_EQ(all->at(1).outcome, "not-confirmed");
    EXPECT_EQ(all->at(2).outcome, "refused");
    for (const auto& r : *all) EXPECT_TRUE(isUuidV4(r.id)) << r.id;
}

// The record's declaration and the newest file agree: every column of `runs` is a declared
// field of its type or one of the spool's marks, and a record comes back as it was written.
TEST_F(RunHistoryTest, EveryDeclaredFieldIsAColumnAndComesBackAsWritten)
{
    std::string error;
    auto history = RunHistory::open(file().string(), error);
    ASSERT_TRUE(history) << error;
    // These columns have no field in the record's declaration: the row's number and the marks the
    // spool keeps. A new column of that kind must be added here, while a new declared field is
    // picked up by the loop below.
    std::map<std::string, std::string> declared = {{"id", "INTEGER"},
                                                   {"revision", "INTEGER"},
                                                   {"forwarded_revision", "INTEGER"},
                                                   {"rejected_revision", "INTEGER"},
                                                   {"rejected_why", "TEXT"}};
    runrecord::forEachField([&](const auto& f) {
        // A field without an sqlite type has no column in this file and is passed over.
        if (f.sqliteType) declared[f.column] = f.sqliteType;
    });
    std::string expected;
    // The map yields its names sorted, as does the ORDER BY in the query, so the two texts can be
    // compared directly. The order of the columns in the table therefore does not matter here.
    for (const auto& [name, type] : declared) expected += (expected.empty() ? "" : ",") + name + " " + type;
    EXPECT_EQ(query("SELECT group_concat(name || ' ' || type, ',') FROM"
                    " (SELECT name, type FROM pragma_table_info('runs') ORDER BY name)"),
              expected);

    RunRecord written = testsupport::everyField();
    ASSERT_TRUE(history->append(written, error)) << error;
    const auto listed = list(*history);
    ASSERT_EQ(listed.size(), 1u);
    // Compared with `written` as it is after the append, because append may fill in the id and the
    // outcome of the record it is given.
    EXPECT_TRUE(listed[0] == written);
}

TEST_F(RunHistoryTest, RefusesAHistoryOfANewerProgram)
{
    std::filesystem::create_directories(m_dir / "nested");
    // Plain sqlite makes a file with no tables and just this number, so the version alone must be
    // enough to refuse it.
    query("PRAGMA user_version=" + kNewerVersion);
    std::string error;
    EXPECT_FALSE(RunHistory::open(file().string(), error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(RecordId, IsARandomVersion4UuidInLowercase)
{
    std::set<std::string> seen;
    for (int i = 0; i < 2000; ++i) {
        const std::string id = newRecordId();
        ASSERT_TRUE(isUuidV4(id)) << id;
        seen.insert(id);
    }
    // A repeated id would collapse in the set and leave it smaller than the number of ids made.
    EXPECT_EQ(seen.size(), 2000u);
}

// Follows two records so that finishing one can be seen to leave the other alone. begin fills in
// the id and the outcome of the record passed to it, and finish finds the row by that id.
TEST_F(RunHistoryTest, BegunRecordIsListedAsRunningUntilFinished)
{
    auto history = open();
    ASSERT_TRUE(history);
    std::string error;
    RunRecord first = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
    first.port = 3;
    RunRecord second = record("00012AB5", "2026-12-16T06:01:00.000Z", std::nullopt);
    second.port = 4;
    ASSERT_TRUE(history->begin(first, error)) << error;
    ASSERT_TRUE(history->begin(second, error)) << error;
    EXPECT_TRUE(isUuidV4(first.id)) << first.id;
    EXPECT_NE(first.id, second.id);
    EXPECT_EQ(first.outcome, "running");

    auto records = list(*history);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].id, first.id);
    EXPECT_EQ(records[0].outcome, "running");
    // No status and no check yet: a reader must be able to tell a run in progress from one that
    // ended with status 0.
    EXPECT_FALSE(records[0].status.has_value());
    EXPECT_FALSE(records[0].check.has_value());

    // Every field is replaced, the second record is left as it was.
    RunRecord done = first;
    done.durationMs = 61'250;
    done.status = 0;
    done.advisory = false;
    done.outcome = "confirmed";
    done.check = "no-advisory";
    done.attempt = 2;
    done.slot = 5;
    done.imageSize = 9000;
    done.controlVersion = "1.01";
    // `done` is a copy of `first` and so has its id. It must carry a final outcome, as finish
    // refuses "running".
    ASSERT_TRUE(history->finish(done, error)) << error;
    records = list(*history);
    ASSERT_EQ(records.size(), 2u);
    const RunRecord& got = records[0];
    EXPECT_EQ(got.id, first.id);
    EXPECT_EQ(got.startedUtc, first.startedUtc);
    EXPECT_EQ(got.serial, "00012AB4");
    EXPECT_EQ(got.port, 3);
    EXPECT_EQ(got.durationMs, 61'250);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.advisory, false);
    EXPECT_EQ(got.outcome, "confirmed");
    EXPECT_EQ(got.check, "no-advisory");
    EXPECT_EQ(got.attempt, 2);
    EXPECT_EQ(got.slot, 5);
    EXPECT_EQ(got.imageSize, 9000);
    EXPECT_EQ(got.controlVersion, "1.01");
    EXPECT_EQ(records[1].id, second.id);
    EXPECT_EQ(records[1].outcome, "running");
    EXPECT_FALSE(records[1].slot.has_value());

    // A record id is never used twice, and only a record that exists can be finished.
    EXPECT_FALSE(history->begin(first, error));
    RunRecord stranger = done;
    stranger.id = newRecordId();
    // Cleared because the refused begin may have left its text here, and the check below must see
    // the message of finish.
    error.clear();
    EXPECT_FALSE(history->finish(stranger, error));
    EXPECT_NE(error.find("no record"), std::string::npos) << error;
    // finish changes an existing row and never adds one, so the unknown id leaves the count at
    // two.
    EXPECT_EQ(list(*history).size(), 2u);
}

TEST_F(RunHistoryTest, RefusesRecordsItCannotStore)
{
    auto history = open();
    ASSERT_TRUE(history);
    std::string error;
    RunRecord begun = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
    ASSERT_TRUE(history->begin(begun, error)) << error;

    // Each change is refused by finish (on the begun record) and by append (on a new one).
    struct Case {
        const char* name;
        std::function<void(RunRecord&)> change;
        // A part of the expected message, enough to show that the record was refused for this
        // reason and not for another.
        const char* error;
    };
    // Each row spoils one field of a record that is otherwise good, so a refusal can be traced to
    // that field.
    const Case cases[] = {
        {"still running", [](RunRecord& r) { r.outcome = "running"; }, "final outcome"},
        {"unknown outcome", [](RunRecord& r) { r.outcome = "done"; }, "unknown outcome"},
        {"unknown check", [](RunRecord& r) { r.check = "maybe"; }, "unknown check"},
        {"attempt 0", [](RunRecord& r) { r.attempt = 0; }, "attempt 0"},
        {"unknown version check", [](RunRecord& r) { r.versionCheck = "older"; }, "unknown version check"},
        {"key ID in lower case", [](RunRecord& r) { r.signerKeyId = "cf35854777983b61"; }, "signer key ID"},
        {"key ID too short", [](RunRecord& r) { r.signerKeyId = "CF358547"; }, "signer key ID"},
        {"release 0", [](RunRecord& r) { r.releaseId = 0; }, "not a release id"},
        {"id not a UUID", [](RunRecord& r) { r.id = "42"; }, "not a lowercase UUID"},
        {"start time in another form", [](RunRecord& r) { r.startedUtc = "2026-12-16 06:00"; }, "start time"},
        {"id in upper case",
         [](RunRecord& r) {
             // The cast to unsigned char is needed because toupper is undefined for negative
             // values.
             for (char& c : r.id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "not a lowercase UUID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecord finished = begun;
        // The copy still says "running", which finish would refuse by itself. It gets a final
        // outcome first, and the case "still running" then sets it back.
        finished.outcome = "aborted";
        c.change(finished);
        error.clear();
        EXPECT_FALSE(history->finish(finished, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;

        RunRecord appended = record("00012AB5", "2026-12-16T06:01:00.000Z", 0);
        // An id is set here because the upper-case change needs letters to work on; it would leave
        // an empty id as it is.
        appended.id = newRecordId();
        appended.outcome = "confirmed";
        c.change(appended);
        error.clear();
        EXPECT_FALSE(history->append(appended, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    const auto records = list(*history);
    // One record, still running: none of the refused calls added a row or changed the begun one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, "running");
}

TEST_F(RunHistoryTest, MigratesAVersion1File)
{
    std::filesystem::create_directories(file().parent_path());
    // Written by hand instead of with writeOlderFile, which stamps our application id: a version 1
    // file has none, and one that has it is refused as not ours.
    query(std::string("PRAGMA journal_mode=WAL;") + kVersion1Schema +
          "INSERT INTO runs (started_utc, duration_ms, serial, port, control_version, image_size, image_sha256,"
          " status, advisory, host) VALUES"
          " ('2026-12-16T06:00:00.000Z', 0, '', -2, '1.00', 9000, 'aa', NULL, NULL, 'bench-1'),"
          " ('2026-12-16T06:01:00.000Z', 61250, '00012AB3', 1, '1.00', 9000, 'aa', 0, 1, 'bench-1'),"
          " ('2026-12-16T06:02:00.000Z', 3000, '00012AB4', 2, '1.00', 9000, 'aa', -12, 0, 'bench-2');"
          "PRAGMA user_version=1;");

    std::vector<RunRecord> records;
    {
        // Opening does the migration. The inner block closes the history again, so the later open
        // is a true second one.
        auto history = open();
        ASSERT_TRUE(history);
        records = list(*history);
    }
    ASSERT_EQ(records.size(), 3u);
    // Version 1 stored no outcome, so the migration derives it from the status: NULL, 0 and -12
    // give these three in turn.
    const char* outcomes[] = {"refused", "confirmed", "not-confirmed"};
    std::set<std::string> ids;
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].outcome, outcomes[i]);
        EXPECT_TRUE(isUuidV4(records[i].id)) << records[i].id;
        EXPECT_FALSE(records[i].check.has_value());
        EXPECT_EQ(records[i].attempt, 1);
        ids.insert(records[i].id);
    }
    // Version 1 rows had no record id either; each must get one of its own, not one id shared by
    // the whole table.
    EXPECT_EQ(ids.size(), 3u);
    // The old fields are kept as they were.
    EXPECT_EQ(records[0].port, -2);
    EXPECT_FALSE(records[0].status.has_value());
    EXPECT_FALSE(records[0].advisory.has_value());
    EXPECT_EQ(records[1].durationMs, 61250);
    EXPECT_EQ(records[1].serial, "00012AB3");
    EXPECT_EQ(records[1].advisory, true);
    EXPECT_EQ(records[2].status, -12);
    EXPECT_EQ(records[2].host, "bench-2");
    EXPECT_EQ(records[2].imageSize, 9000);

    EXPECT_EQ(query("PRAGMA user_version"), kNewestVersion);
    // The file had no application id before, so the migration must have stamped it.
    EXPECT_EQ(query("PRAGMA application_id"), kOurApplicationId);
    // Same table and index as a file created new.
    const std::string schemaOfRuns = "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master"
                                     " WHERE tbl_name = 'runs' AND sql IS NOT NULL ORDER BY name)";
    const std::string migrated = query(schemaOfRuns);
    // A helper table left behind by the migration would be counted here.
    EXPECT_EQ(query("SELECT count(*) FROM sqlite_master WHERE tbl_name <> 'runs'"), "0");
    {
        std::string error;
        ASSERT_TRUE(RunHistory::open((m_dir / "fresh.db").string(), error)) << error;
    }
    EXPECT_EQ(migrated, sql(m_dir / "fresh.db", schemaOfRuns));

    // Opened again, nothing changes; new records go after the old ones.
    auto again = open();
    ASSERT_TRUE(again);
    RunRecord next = record("00012AB5", "2026-12-16T06:03:00.000Z", 0);
    std::string error;
    ASSERT_TRUE(again->append(next, error)) << error;
    const auto after = list(*again);
    ASSERT_EQ(after.size(), 4u);
    // The ids made by the migration are stored in the file. Were they made anew at each open, a
    // record could not be recognized later.
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(after[i].id, records[i].id);
    EXPECT_EQ(after[3].id, next.id);
}

TEST_F(RunHistoryTest, MigratesAVersion2FileByAddingTheSlot)
{
    const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    // Attempt 2 and a check result are used because they differ from what a version 1 row gets
    // (attempt 1, no check), so values lost on the way would show.
    writeOlderFile(kVersion2Schema, insertRuns("", {confirmedRun(id, 2)}), 2);
    auto history = open();
    ASSERT_TRUE(history);
    const auto records = list(*history);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, id);
    EXPECT_EQ(records[0].attempt, 2);
    EXPECT_EQ(records[0].check, "advisory");
    // The file cannot tell which slot was used, so the new column stays empty and does not become
    // 0.
    EXPECT_FALSE(records[0].slot.has_value());
    EXPECT_EQ(query("PRAGMA user_version"), kNewestVersion);
    std::string error;
    ASSERT_TRUE(RunHistory::open((m_dir / "fresh.db").string(), error)) << error;
    // ADD COLUMN appends the column's text to the CREATE statement; compare the columns.
    const std::string columns = "SELECT group_concat(name || ' ' || type || ' ' || \"notnull\", ',')"
                                " FROM pragma_table_info('runs')";
    EXPECT_EQ(query(columns), sql(m_dir / "fresh.db", columns));
}

TEST_F(RunHistoryTest, MigratesAVersion3FileWithEveryRowUnsent)
{
    const std::string ids[] = {"0f0e0d0c-0b0a-4908-8706-050403020100", "1f0e0d0c-0b0a-4908-8706-050403020100"};
    writeOlderFile(kVersion3Schema,
                   insertRuns(", slot", {confirmedRun(ids[0], 1) + ", 2", runningRun(ids[1]) + ", NULL"}), 3);
    auto history = openMigrated();
    ASSERT_TRUE(history);
    std::string error;
    // A station given a server forwards what it recorded before, oldest first.
    const auto unsent = history->unforwarded(10, error);
    ASSERT_TRUE(unsent) << error;
    // Version 3 had no forwarding marks, so both rows count as never sent, the running one
    // included: a record need not be finished to be forwarded.
    ASSERT_EQ(unsent->size(), 2u);
    EXPECT_EQ(unsent->at(0).record.id, ids[0]);
    EXPECT_EQ(unsent->at(0).record.slot, 2);
    EXPECT_EQ(unsent->at(1).record.outcome, "running");
    expectTheTablesOfAFreshFile();
}

// The spool works with revisions: begin or append makes revision 1, finish makes 2, and a record
// waits while its newest revision has not been marked. Marks name the revision that was read, not
// just the record.
TEST_F(RunHistoryTest, EveryWriteMakesARecordUnsentUntilThatRevisionIsForwarded)
{
    auto history = open();
    ASSERT_TRUE(history);
    std::string error;
    RunRecord running = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
    RunRecord refused = record("", "2026-12-16T06:01:00.000Z", std::nullopt);
    ASSERT_TRUE(history->begin(running, error)) << error;
    ASSERT_TRUE(history->append(refused, error)) << error;

    auto unsent = history->unforwarded(10, error).value();
    ASSERT_EQ(unsent.size(), 2u);
    EXPECT_EQ(unsent[0].record.id, running.id);   // oldest first
    // A copy, as `unsent` is read again below. It keeps both records at revision 1, which is what
    // a sender would still hold while the run ends.
    const auto firstLook = unsent;

    // The run ends after the spool was read and before the marks: its new revision stays unsent.
    RunRecord done = running;
    done.outcome = "confirmed";
    done.status = 0;
    ASSERT_TRUE(history->finish(done, error)) << error;
    // The refused record is marked at its current revision and leaves the queue. The running one
    // is marked at 1 while its row is already at 2, so its confirmed outcome still waits.
    ASSERT_TRUE(history->markForwarded(firstLook, error)) << error;
    unsent = history->unforwarded(10, error).value();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].record.id, running.id);
    EXPECT_EQ(unsent[0].record.outcome, "confirmed");
    EXPECT_EQ(history->unforwardedCount(error), 1);

    ASSERT_TRUE(history->markForwarded(unsent, error)) << error;
    EXPECT_EQ(history->unforwardedCount(error), 0);
    // Marks of an older revision, arriving late, take nothing back.
    ASSERT_TRUE(history->markForwarded(firstLook, error)) << error;
    // The mark stands at 2 and the late one says 1. If it were simply overwritten, the record
    // would wait again and be sent a second time.
    EXPECT_EQ(history->unforwardedCount(error), 0);
    // The limit is the batch size.
    for (int i = 0; i < 5; ++i) {
        // Five records with the same serial and start time are five records: neither value has to
        // be unique.
        RunRecord r = record("00012AB5", "2026-12-16T07:00:00.000Z", 0);
        ASSERT_TRUE(history->append(r, error)) << error;
    }
    EXPECT_EQ(history->unforwarded(3, error).value().size(), 3u);
    // The count covers the whole queue, not the batch: reading three of five has marked nothing.
    EXPECT_EQ(history->unforwardedCount(error), 5);
}

// A spool of the version before rejections keeps its marks: what was forwarded stays
// forwarded, what waited still waits, and nothing counts as rejected.
TEST_F(RunHistoryTest, MigratesAVersion4SpoolKeepingItsMarks)
{
    const std::string ids[] = {"0f0e0d0c-0b0a-4908-8706-050403020100", "1f0e0d0c-0b0a-4908-8706-050403020100"};
    // The added values are slot, revision and forwarded revision: 2 and 2 is fully forwarded, 1
    // and 0 has never been sent.
    writeOlderFile(kVersion4Schema,
                   insertRuns(", slot, revision, forwarded_revision",
                              {confirmedRun(ids[0], 1) + ", NULL, 2, 2", runningRun(ids[1]) + ", NULL, 1, 0"}),
                   4);
    auto history = openMigrated();
    ASSERT_TRUE(history);
    std::string error;
    const auto unsent = history->unforwarded(10, error);
    ASSERT_TRUE(unsent) << error;
    ASSERT_EQ(unsent->size(), 1u);
    EXPECT_EQ(unsent->at(0).record.id, ids[1]);
    // Version 4 had no column for rejections, and the one added must not make the waiting row look
    // rejected.
    EXPECT_EQ(history->rejectedCount(error), 0);
    expectTheTablesOfAFreshFile();
}

// Rows from before the version check keep their marks and read as runs that made none; a
// record written after the migration keeps the signer and the check, through finish too.
TEST_F(RunHistoryTest, MigratesAVersion5FileToRecordTheVersionCheck)
{
    const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    // Revision 2, forwarded 0 and rejected 2: the newest revision was turned down, so the row is
    // neither forwarded nor waiting.
    writeOlderFile(kVersion5Schema,
                   insertRuns(", slot, revision, forwarded_revision, rejected_revision, rejected_why",
                              {confirmedRun(id, 1) + ", NULL, 2, 0, 2, 'no rights'"}),
                   5);
    auto history = openMigrated();
    ASSERT_TRUE(history);
    expectTheTablesOfAFreshFile();
    std::string error;
    EXPECT_EQ(history->rejectedCount(error), 1);
    auto records = list(*history);
    ASSERT_EQ(records.size(), 1u);
    // Tests whether any of the four has a value, as one filled in by the migration would claim a
    // check that was never made.
    EXPECT_FALSE(records[0].signerKeyId || records[0].versionCheck || records[0].fromVersion ||
                 records[0].downgradeAllowedBy);

    RunRecord downgrade = record("00012AB4", "2026-12-16T06:02:00.000Z", std::nullopt);
    // Set before begin, while the three fields of the version check follow before finish. Both
    // calls write from the same object, so the key must still be there at the end.
    downgrade.signerKeyId = "CF35854777983B61";
    ASSERT_TRUE(history->begin(downgrade, error)) << error;
    downgrade.status = 0;
    downgrade.outcome = "confirmed";
    downgrade.versionCheck = "downgrade";
    downgrade.fromVersion = "1.10";
    downgrade.downgradeAllowedBy = "operator";
    ASSERT_TRUE(history->finish(downgrade, error)) << error;
    RunRecord silent = record("00012AB5", "2026-12-16T06:03:00.000Z", -17);
    silent.versionCheck = "unit-silent";
    ASSERT_TRUE(history->append(silent, error)) << error;

    records = list(*history);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].signerKeyId, "CF35854777983B61");
    EXPECT_EQ(records[1].versionCheck, "downgrade");
    EXPECT_EQ(records[1].fromVersion, "1.10");
    EXPECT_EQ(records[1].downgradeAllowedBy, "operator");
    EXPECT_EQ(records[2].versionCheck, "unit-silent");
    // The fields are independent: a check can be recorded without a version, a signer or a
    // permission.
    EXPECT_FALSE(records[2].fromVersion || records[2].signerKeyId || records[2].downgradeAllowedBy);
    // The spool reads the same fields, after its own marks.
    const auto unsent = history->unforwarded(10, error);
    ASSERT_TRUE(unsent) << error;
    // The two new records wait; the migrated one was rejected and is found through rejected()
    // below.
    ASSERT_EQ(unsent->size(), 2u);
    EXPECT_EQ(unsent->at(0).record.fromVersion, "1.10");
    // Two writes, begin and finish, so the revision is 2. Read from the wrong column it would not
    // be.
    EXPECT_EQ(unsent->at(0).revision, 2);
    const auto rejected = history->rejected(error);
    ASSERT_TRUE(rejected) << error;
    ASSERT_EQ(rejected->size(), 1u);
    EXPECT_EQ(rejected->at(0).why, "no rights");
}

// Rows from before the plant's releases keep everything and carry no release; a record of a
// following station keeps its release through begin, finish and the spool.
TEST_F(RunHistoryTest, MigratesAVersion6FileToRecordTheRelease)
{
    // Just some of the later columns are named here; the rejection columns take the defaults of
    // the schema. Revision 3 with forwarded 3 makes the row a sent one.
    writeOlderFile(kVersion6Schema,
                   insertRuns(", slot, revision, forwarded_revision, signer_key_id, version_check",
                              {confirmedRun("0f0e0d0c-0b0a-4908-8706-050403020100", 1) +
                               ", 2, 3, 3, 'CF35854777983B61', 'upgrade'"}),
                   6);
    auto history = openMigrated();
    ASSERT_TRUE(history);
    expectTheTablesOfAFreshFile();
    std::string error;
    EXPECT_EQ(history->unforwardedCount(error), 0) << "the old row stays forwarded";
    RunRecord followed = record("00012AB4", "2026-12-16T06:02:00.000Z", std::nullopt);
    // Set before begin, so the release is on record even if the run never finishes.
    followed.releaseId = 5;
    ASSERT_TRUE(history->begin(followed, error)) << error;
    followed.status = 0;
    followed.outcome = "confirmed";
    ASSERT_TRUE(history->finish(followed, error)) << error;

    const auto records = list(*history);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].versionCheck, "upgrade");
    EXPECT_FALSE(records[0].releaseId);
    EXPECT_EQ(records[1].releaseId, 5);
    const auto unsent = history->unforwarded(10, error);
    ASSERT_TRUE(unsent) << error;
    // The migrated row was forwarded before, so the new record is the only one to wait.
    ASSERT_EQ(unsent->size(), 1u);
    EXPECT_EQ(unsent->at(0).record.releaseId, 5);
}

// A file of schema 7 (made here as a fresh file without the later columns) gains the reason of
// refusal; its refusals keep none.
TEST_F(RunHistoryTest, MigratesAVersion7FileToKeepTheReasonOfARefusal)
{
    std::string error;
    {
        auto history = open();
        ASSERT_TRUE(history);
        RunRecord refused = record("00012AB3", "2026-12-16T06:01:00.000Z", std::nullopt);
        ASSERT_TRUE(history->append(refused, error)) << error;
    }
    // Done after the block above has closed its history, so no other connection has the table open
    // while its columns are dropped. Setting the version back to 7 is what makes the next open
    // migrate.
    query(testsupport::dropLocalColumnsAfter(7) + "PRAGMA user_version=7;");
    auto history = openMigrated();
    ASSERT_TRUE(history);
    expectTheTablesOfAFreshFile();
    RunRecord busy = record("00012AB4", "2026-12-16T06:02:00.000Z", std::nullopt);
    busy.refusal = "unit-busy";
    ASSERT_TRUE(history->append(busy, error)) << error;
    // A reason belongs to a refusal only, and is one word.
    RunRecord confirmed = record("00012AB5", "2026-12-16T06:03:00.000Z", 0);
    // Status 0 makes this record "confirmed", and a reason for refusal would contradict that.
    confirmed.refusal = "unit-busy";
    EXPECT_FALSE(history->append(confirmed, error));
    RunRecord odd = record("00012AB5", "2026-12-16T06:03:00.000Z", std::nullopt);
    // No status makes this one a refusal, so it is the form of the reason, with its spaces and
    // semicolon, that is refused.
    odd.refusal = "busy; DROP TABLE runs";
    EXPECT_FALSE(history->append(odd, error));
    const auto records = list(*history);
    // The old refusal and the busy one: the two refused appends left no row.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].outcome, "refused");
    EXPECT_FALSE(records[0].refusal);
    EXPECT_EQ(records[1].refusal, "unit-busy");
}

// A rejected record leaves the queue with its reason; the next write of it (its run ends)
// or a retry puts it back.
TEST_F(RunHistoryTest, ARejectedRecordWaitsNoMoreUntilWrittenAgainOrRetried)
{
    auto history = open();
    ASSERT_TRUE(history);
    std::string error;
    RunRecord running = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
    RunRecord other = record("00012AB5", "2026-12-16T06:01:00.000Z", 0);
    RunRecord refused = record("", "2026-12-16T06:02:00.000Z", std::nullopt);
    ASSERT_TRUE(history->begin(running, error)) << error;
    ASSERT_TRUE(history->append(other, error)) << error;
    ASSERT_TRUE(history->append(refused, error)) << error;
    auto unsent = history->unforwarded(10, error).value();
    ASSERT_EQ(unsent.size(), 3u);

    // Accepted and rejected records of a batch are marked in one call: the middle one is
    // forwarded, the first and last are rejected with their reasons.
    ASSERT_TRUE(history->markForwarded({unsent[1]}, error, {{unsent[0], "row-level security"}, {unsent[2], "bad date"}}))
        << error;
    EXPECT_TRUE(history->unforwarded(10, error).value().empty());
    EXPECT_EQ(history->unforwardedCount(error), 0);
    EXPECT_EQ(history->rejectedCount(error), 2);
    const auto rejected = history->rejected(error).value();
    ASSERT_EQ(rejected.size(), 2u);
    // Rejected records come oldest first, too, and carry what was read from the spool together
    // with the reason.
    EXPECT_EQ(rejected[0].unsent.record.id, running.id);
    EXPECT_EQ(rejected[0].why, "row-level security");
    EXPECT_EQ(rejected[1].why, "bad date");

    RunRecord done = running;
    done.outcome = "confirmed";
    done.status = 0;
    // The rejection holds for revision 1. Finishing makes revision 2, which has not been turned
    // down, so the record waits again and the rejected count falls from 2 to 1.
    ASSERT_TRUE(history->finish(done, error)) << error;
    unsent = history->unforwarded(10, error).value();
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].record.id, running.id);
    EXPECT_EQ(history->rejectedCount(error), 1);

    // Returns how many records were put back: just the refused one is left to retry. With the
    // finished run already waiting, the queue then holds two.
    EXPECT_EQ(history->retryRejected(error), 1);
    EXPECT_EQ(history->unforwardedCount(error), 2);
    EXPECT_EQ(history->rejectedCount(error), 0);
}

// Readers of a path where no history is create nothing there.
TEST_F(RunHistoryTest, OpeningAMissingHistoryForReadingCreatesNothing)
{
    const auto path = m_dir / "no-such-folder" / "history.db";
    // A flag beside the error text, so a caller can tell that there is no history yet without
    // reading the message.
    bool missing = false;
    std::string error;
    EXPECT_FALSE(RunHistory::openExisting(path.string(), missing, error));
    EXPECT_TRUE(missing);
    EXPECT_NE(error.find("there is no history here"), std::string::npos) << error;
    // Looks at the folder, not just the file: unlike open, which makes missing folders,
    // openExisting must not leave even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

TEST_F(RunHistoryTest, RefusesFilesOfOtherProgramsAndLeavesThemUnchanged)
{
    // Put in front of a case's SQL, so the application id is right and something else has to give
    // the file away.
    const std::string ourId = std::string("PRAGMA application_id=") + kOurApplicationId + ";";
    struct Case {
        const char* name;
        std::string setup;  // SQL; raw file content when `raw`
        bool raw;
        const char* error;
    };
    // Each file fails at a different check: the tables, the application id (305419896 is the
    // 0x12345678 of the message), the version, or the shape of the runs table for the version
    // claimed. The last is no database at all.
    const Case cases[] = {
        {"other tables, user_version 0", "CREATE TABLE parts (id INTEGER, name TEXT); INSERT INTO parts VALUES (1, 'x');",
         false, "tables of another program"},
        {"foreign application_id", std::string("PRAGMA application_id=305419896;") + kVersion1Schema +
                                       "PRAGMA user_version=1;",
         false, "application_id 0x12345678"},
        {"newer schema", ourId + kVersion1Schema + "PRAGMA user_version=" + kNewerVersion + ";", false,
         kNewerSchemaRefusal.c_str()},
        {"version 1 without runs", "CREATE TABLE parts (x); PRAGMA user_version=1;", false, "without our runs table"},
        {"version 2 without runs", ourId + "CREATE TABLE parts (x); PRAGMA user_version=2;", false,
         "without our runs table"},
        {"version 2 with the runs table of version 1", ourId + kVersion1Schema + "PRAGMA user_version=2;", false,
         "without our runs table"},
        {"version 1 with our application_id", ourId + kVersion1Schema + "PRAGMA user_version=1;", false,
         "without our runs table"},
        {"not SQLite", std::string(4096, 'x'), true, "not a database"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = m_dir / ("foreign-" + std::to_string(n++) + ".db");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is read back below.
        if (c.raw) std::ofstream(path, std::ios::binary) << c.setup;
        else sql(path, c.setup);
        // The whole content is kept, because even a changed header, such as a switch to WAL or a
        // stamped application id, would harm another program's file.
        const std::string before = testsupport::readFile(path);
        ASSERT_FALSE(before.empty());

        std::string error;
        EXPECT_FALSE(RunHistory::open(path.string(), error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        // Compared inside EXPECT_TRUE, so that a failure does not print both files in full.
        EXPECT_TRUE(testsupport::readFile(path) == before) << "the file was changed";
    }
}

// Serials match by the hexadecimal number they stand for, so leading zeros and letter case do not
// count, while the text is stored and listed as it was written.
TEST_F(RunHistoryTest, SerialFilterComparesNumbers)
{
    auto history = open();
    ASSERT_TRUE(history);
    std::string error;
    // "100012AB4" has nine digits, and its low 32 bits are those of 00012AB4: it must not match by
    // being cut to 32 bits. "not-hex" and the empty serial must not count as 0, which the filter
    // "00000000" would show.
    for (const char* serial : {"12AB4", "00012AB4", "00012ab4", "0012AB40", "not-hex", "", "100012AB4"}) {
        RunRecord r = record(serial, "2026-12-16T06:00:00.000Z", 0);
        ASSERT_TRUE(history->append(r, error)) << error;
    }
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"00012ab4", {"12AB4", "00012AB4", "00012ab4"}},
        {"12AB4", {"12AB4", "00012AB4", "00012ab4"}},
        {"0012ab40", {"0012AB40"}},
        {"00000000", {}},
    };
    for (const auto& [filter, expected] : cases) {
        SCOPED_TRACE(filter);
        std::vector<std::string> got;
        for (const auto& r : list(*history, filter)) got.push_back(r.serial);
        EXPECT_EQ(got, expected);
    }
    // Without a filter the records whose serial is no number are listed as well.
    EXPECT_EQ(list(*history).size(), 7u);
    // A filter that is no number is an error that names it, not an empty list, which would read as
    // a unit without runs.
    EXPECT_FALSE(history->list("xyz", "", error));
    EXPECT_NE(error.find("xyz"), std::string::npos) << error;
}

TEST_F(RunHistoryTest, RecordOfAKilledRunStaysRunning)
{
    int ids[2];
    // The pipe must exist before the fork so that both processes have its ends; the child sends
    // the record's id through it.
    ASSERT_EQ(::pipe(ids), 0);
    const vlx::UniqueFd idsRead(ids[0]);
    vlx::UniqueFd idsWrite(ids[1]);
    // Forked before this test opens a history, since an sqlite connection must not be carried over
    // into a child process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The run: begins its record and dies without closing anything.
        std::string error;
        auto history = RunHistory::open(file().string(), error);
        RunRecord r = record("00012AB4", "2026-12-16T06:00:00.000Z", std::nullopt);
        // _exit leaves at once, without running the test program's exit handlers in the child. Its
        // status of 1 is told apart from the expected SIGKILL below.
        if (!history || !history->begin(r, error)) ::_exit(1);
        if (::write(idsWrite.get(), r.id.data(), r.id.size()) != static_cast<ssize_t>(r.id.size())) ::_exit(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    idsWrite.reset();   // the child's end alone: the read ends when the child does
    // Filled with zeros and read one byte short of its size, so the id is a terminated string,
    // although the child sends its 36 characters without a terminator.
    char id[64] = {};
    // Waits until the child has written or ended. One read is enough, as the child sends the id in
    // one small write; 0 means it ended without sending.
    const ssize_t got = ::read(idsRead.get(), id, sizeof id - 1);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << "child status " << wstatus;
    // Checked after the child has been waited for, so a child that failed is reaped and reported
    // by its status first.
    ASSERT_EQ(got, 36);

    auto history = open();
    ASSERT_TRUE(history);
    auto records = list(*history);
    // The begun record was committed before the kill, so the next process to open the file finds
    // it, though nothing was closed.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, id);
    EXPECT_EQ(records[0].outcome, "running");

    // A later process can still close the record.
    RunRecord closed = records[0];
    // Opening the file did not change the outcome by itself; a caller has to decide that the run
    // is over and finish its record.
    closed.outcome = "interrupted";
    std::string error;
    ASSERT_TRUE(history->finish(closed, error)) << error;
    EXPECT_EQ(list(*history).at(0).outcome, "interrupted");
}

// The folders made for a user's state (the history, the release cache) are that user's
// alone whatever the umask: another login can neither read the records nor remove, replace
// or add files there, so no record is lost and no release is planted beside the cached ones.
TEST_F(RunHistoryTest, StateFoldersItMakesAreTheUsersAloneWhateverTheUmask)
{
    const auto state = m_dir / "state";
    const auto db = state / "vlx730" / "history.db";
    const auto cache = state / "vlx730" / "releases";
    // With a mask of 0 nothing is taken from the modes asked for, so the folders show exactly what
    // the program requests. The mask belongs to the whole process and is put back once the folders
    // are made.
    const mode_t oldMask = ::umask(0);
    std::string error;
    auto history = RunHistory::open(db.string(), error);
    ASSERT_TRUE(history) << error;
    RunRecord kept = record("00012AB3", "2026-12-15T23:59:59.999Z", 0);
    ASSERT_TRUE(history->append(kept, error)) << error;
    ReleaseFiles files;
    files.controlName = "VLX730NANE.txt";
    files.imageName = "firm.bin";
    // This call has to make both the cache folder and the release folder in it; the history's open
    // made the two above. So both makers of state folders are covered.
    ASSERT_TRUE(writeReleaseFolder(files, cache / "release-1", error)) << error;
    ::umask(oldMask);

    for (const auto& folder : {state, state / "vlx730", cache, cache / "release-1"}) {
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        // The mask 0777 drops the bits for the file type. Each level is checked, not just the
        // innermost, since an open parent would let others rename or remove what lies in it.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    // Comes after the checks of the modes, so those run for any user, and just the attempts below
    // need root.
    if (!testsupport::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    // The scratch folder itself is open to everyone, so that only the made folders stand in
    // the way.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    struct Attempt {
        const char* name;
        // Returns true when the attempt succeeds; it runs as the other user.
        std::function<bool()> act;
    };
    const auto planted = cache / "release-9";
    const Attempt attempts[] = {
        {"read the records", [&] { return ::open(db.c_str(), O_RDONLY) >= 0; }},
        {"remove the history", [&] { return ::unlink(db.c_str()) == 0; }},
        {"replace the history", [&] { return ::rename(db.c_str(), (state / "taken.db").c_str()) == 0; }},
        {"plant a cached release", [&] { return ::mkdir(planted.c_str(), 0777) == 0; }},
        {"read a cached release", [&] { return ::open((cache / "release-1" / "firm.bin").c_str(), O_RDONLY) >= 0; }},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.name);
        // The exact error matters: a wrong path would fail as well, but with ENOENT, and would
        // prove nothing about the permissions.
        EXPECT_EQ(testsupport::errnoAsAnotherUser(a.act), EACCES);
    }
    EXPECT_FALSE(std::filesystem::exists(planted));
    // Read through the history opened at the start: the record survived the attempts to remove and
    // replace the file.
    EXPECT_EQ(list(*history).size(), 1u);
}

} // namespace
