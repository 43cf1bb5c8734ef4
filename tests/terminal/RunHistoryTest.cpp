// The history database on its own: schema and journal set-up, refusal of a newer schema,
// the filters of the history command, and the date forms --since accepts.
#include "ui/terminal/RunHistory.h"
#include "ui/terminal/TerminalOptions.h"

#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace {

// Runs the run history against a real SQLite file in a scratch folder, and checks date parsing
// separately without any database. The fixture's query() opens its own connection to the same
// nested/h.db path that the tests pass to RunHistory::open, so the schema version and journal mode
// are read independently of the class under test. It also serves to prepare a file before
// RunHistory first sees it.
class RunHistoryTest : public ::testing::Test {
protected:
    // One statement's single integer or text result, read with sqlite itself.
    std::string query(const std::string& sql)
    {
        sqlite3* db = nullptr;
        // sqlite3_open creates a missing file but not a missing folder, so "nested" must exist by
        // now.
        sqlite3_open((m_dir / "nested" / "h.db").c_str(), &db);
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        std::string out;
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Finalizing invalidates the column text, which is why it was copied first; an unfinalized
        // statement would make sqlite3_close fail.
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    testsupport::ScratchFolder m_scratch{"vlx-history"};
    // Must stay declared after m_scratch, because members are initialised in declaration order.
    const std::filesystem::path m_dir = m_scratch.path();
};

RunRecord record(const std::string& serial, const std::string& started, std::optional<int32_t> status)
{
    RunRecord r;
    r.serial = serial;
    r.startedUtc = started;
    r.status = status;
    r.port = status ? 1 : -1;
    r.controlVersion = "1.00";
    r.imageSha256 = std::string(64, 'a');
    r.host = "bench-1";
    return r;
}

TEST_F(RunHistoryTest, CreatesItsFolderAndSchemaAndFiltersRecords)
{
    std::string error;
    auto history = RunHistory::open((m_dir / "nested" / "h.db").string(), error);
    ASSERT_TRUE(history) << error;
    // Values that look like SQL are stored as they are.
    for (const auto& r : {record("00012AB3", "2026-12-15T23:59:59.999Z", 0),
                          record("00012AB4", "2026-12-16T06:00:00.000Z", -12),
                          record("'; DROP TABLE runs; --", "2026-12-16T07:00:00.000Z", std::nullopt)})
        ASSERT_TRUE(history->append(r, error)) << error;

    EXPECT_EQ(query("PRAGMA user_version"), "1");
    // WAL mode is stored in the database file, so a fresh connection reports it too.
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal");

    struct Case {
        std::string serial, since;
        size_t count;
    };
    // The lower-case serial still finds its record. Midnight on the 16th drops the run started a
    // millisecond before it, leaving two, and both filters together leave none.
    for (const Case& c : {Case{"", "", 3}, Case{"00012ab4", "", 1}, Case{"", "2026-12-16T00:00:00.000Z", 2},
                          Case{"00012AB3", "2026-12-16T00:00:00.000Z", 0}}) {
        SCOPED_TRACE(c.serial + " " + c.since);
        const auto records = history->list(c.serial, c.since, error);
        ASSERT_TRUE(records) << error;
        EXPECT_EQ(records->size(), c.count);
    }
    const auto all = history->list("", "", error);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->back().serial, "'; DROP TABLE runs; --");
    EXPECT_FALSE(all->back().status.has_value());
    // An empty optional never equals 0, so this also proves that a status was stored.
    EXPECT_EQ(all->front().status, 0);
}

TEST_F(RunHistoryTest, RefusesAHistoryOfANewerProgram)
{
    std::filesystem::create_directories(m_dir / "nested");
    // Creates the database with version 7, above the 1 that RunHistory writes.
    query("PRAGMA user_version=7");
    std::string error;
    EXPECT_FALSE(RunHistory::open((m_dir / "nested" / "h.db").string(), error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(SinceDate, AcceptsIsoDatesAndDateTimesInUtc)
{
    // A null second value marks text that must be refused.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16T06:30", "2026-12-16T06:30:00.000Z"},
        {"2026-12-16T06:30Z", "2026-12-16T06:30:00.000Z"},
        {"2026-12-16 06:30:15", "2026-12-16T06:30:15.000Z"},
        {"2026-12-16T06:30:15.250Z", "2026-12-16T06:30:15.250Z"},
        {"2026-12-16T24:00", nullptr},
        {"2026-12-16T06:30:15.25", nullptr},
        {"2026-12-16T06:30+01:00", nullptr},
        {"2026-1-16", nullptr},
        {"16.12.2026", nullptr},
        {"", nullptr},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto got = normaliseUtcTime(text);
        if (expected) EXPECT_EQ(got.value_or("(none)"), expected);
        else EXPECT_FALSE(got.has_value()) << *got;
    }
}

} // namespace
