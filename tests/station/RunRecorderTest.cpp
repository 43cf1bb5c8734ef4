// The run's record when the history does not take it at once: another program holds the
// file locked past the busy timeout, or the file cannot grow. The record is kept in memory
// and written whole at the run's end or at a later write; nothing is lost or written twice.
#include "station/RunRecorder.h"

#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>

namespace {

// Another program's connection to the history that holds its write lock until released.
class Locker {
public:
    explicit Locker(const std::filesystem::path& file)
    {
        sqlite3_open(file.c_str(), &m_db);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(m_db);
    }
    ~Locker()
    {
        release();
        sqlite3_close(m_db);
    }
    void release() { sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

RunRecord pressRecord(const std::string& serial)
{
    RunRecord r;
    r.serial = serial;
    r.startedUtc = "2026-12-16T06:00:00.000Z";
    r.port = 1;
    r.controlVersion = "1.00";
    r.imageSize = 9000;
    r.imageSha256 = std::string(64, 'a');
    r.host = "bench-1";
    return r;
}

// A refusal at the press, for this reason.
RunRecord pressRefusal(const std::string& serial, const char* reason)
{
    RunRecord r = pressRecord(serial);
    r.outcome = "refused";
    r.refusal = reason;
    return r;
}

void confirm(RunRecorder& recorder)
{
    recorder.finish([](RunRecord& r) {
        r.durationMs = 61250;
        r.status = 0;
        r.outcome = "confirmed";
    });
}

class LockedHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        m_history = RunHistory::open(file().string(), error);
        ASSERT_TRUE(m_history) << error;
        // Short, so that a locked write gives up at once; the test decides when the lock goes.
        m_history->setBusyTimeout(20);
    }
    std::filesystem::path file() const { return m_scratch.path() / "h.db"; }
    std::vector<RunRecord> records()
    {
        std::string error;
        auto all = m_history->list("", "", error);
        EXPECT_TRUE(all) << error;
        return all.value_or(std::vector<RunRecord>{});
    }

    testsupport::ScratchFolder m_scratch{"vlx-recorder"};
    std::unique_ptr<RunHistory> m_history;
};

TEST_F(LockedHistory, ABeginThatFoundTheHistoryLockedIsWrittenWholeAtTheEnd)
{
    RunRecorder recorder(m_history.get(), std::nullopt);
    {
        Locker locker(file());
        recorder.begin(pressRecord("00012AB3"));
        ASSERT_TRUE(recorder.error());
        EXPECT_NE(recorder.error()->find("database is locked"), std::string::npos) << *recorder.error();
        EXPECT_TRUE(recorder.beginPending());
        EXPECT_FALSE(recorder.writtenId());
        EXPECT_TRUE(recorder.open()) << "the run goes on and is completed as any other";
    }
    confirm(recorder);
    EXPECT_FALSE(recorder.error());
    ASSERT_TRUE(recorder.writtenId());
    const auto all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, *recorder.writtenId());
    EXPECT_EQ(all[0].outcome, "confirmed");
    EXPECT_EQ(all[0].status, 0);
    EXPECT_EQ(all[0].durationMs, 61250);
    EXPECT_EQ(all[0].serial, "00012AB3");
    EXPECT_EQ(recorder.unwrittenCount(), 0u);
}

// Still locked when the run ends: the error says so and the record stays in memory; the
// next unit's begin writes it first, and it is written once.
TEST_F(LockedHistory, ARecordStillLockedOutAtTheEndIsWrittenAtTheNextWrite)
{
    RunRecorder recorder(m_history.get(), std::nullopt);
    std::string firstId;
    {
        Locker locker(file());
        recorder.begin(pressRecord("00012AB3"));
        confirm(recorder);
        ASSERT_TRUE(recorder.error());
        EXPECT_NE(recorder.error()->find("database is locked"), std::string::npos) << *recorder.error();
        EXPECT_FALSE(recorder.writtenId());
        EXPECT_EQ(recorder.unwrittenCount(), 1u);
        firstId = recorder.current().id;
        // A refusal in the meantime is kept as well.
        recorder.startNext();
        RunRecord refusal = pressRefusal("00012AB4", "unit-busy");
        refusal.port = -3;
        recorder.recordRefusal(refusal);
        EXPECT_EQ(recorder.unwrittenCount(), 2u);
        EXPECT_NE(recorder.unwrittenWhy().find("database is locked"), std::string::npos);
    }
    EXPECT_TRUE(records().empty());
    recorder.startNext();
    recorder.begin(pressRecord("00012AB5"));
    EXPECT_FALSE(recorder.error());
    EXPECT_EQ(recorder.unwrittenCount(), 0u);
    confirm(recorder);

    const auto all = records();
    ASSERT_EQ(all.size(), 3u);
    std::map<std::string, RunRecord> bySerial;
    for (const auto& r : all) bySerial[r.serial] = r;
    EXPECT_EQ(bySerial["00012AB3"].id, firstId);
    EXPECT_EQ(bySerial["00012AB3"].outcome, "confirmed");
    EXPECT_EQ(bySerial["00012AB4"].refusal, "unit-busy");
    EXPECT_EQ(bySerial["00012AB5"].outcome, "confirmed");
}

// A finish that found the file locked after a written begin completes the "running" row
// later instead of adding a second one.
TEST_F(LockedHistory, AFinishLockedOutCompletesTheRunningRowLater)
{
    RunRecorder recorder(m_history.get(), std::nullopt);
    recorder.begin(pressRecord("00012AB3"));
    ASSERT_TRUE(recorder.writtenId());
    {
        Locker locker(file());
        confirm(recorder);
        EXPECT_TRUE(recorder.error());
    }
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].outcome, "running");
    recorder.startNext();
    RunRecord refusal = pressRefusal("", "no-unit");
    refusal.port = -1;
    recorder.recordRefusal(refusal);
    const auto all = records();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].outcome, "confirmed");
    EXPECT_EQ(all[1].refusal, "no-unit");
}

// Every connection opened while it is registered may not grow its file beyond the pages it
// has: SQLite's own way of running out of room.
int noRoomToGrow(sqlite3* db, const char**, const struct sqlite3_api_routines*)
{
    sqlite3_exec(db, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr);
    return SQLITE_OK;
}

TEST_F(LockedHistory, AFullHistorySaysDiskFull)
{
    m_history.reset();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(noRoomToGrow));
    std::string error;
    m_history = RunHistory::open(file().string(), error);
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(noRoomToGrow));
    ASSERT_TRUE(m_history) << error;
    RunRecorder recorder(m_history.get(), std::nullopt);
    // The file's pages hold some records; soon one does not fit.
    for (int i = 0; i < 1000 && !recorder.error(); ++i) {
        recorder.startNext();
        recorder.recordRefusal(pressRefusal("00012AB3", "unit-busy"));
    }
    ASSERT_TRUE(recorder.error());
    EXPECT_EQ(*recorder.error(), "history: disk full");
    EXPECT_GE(recorder.unwrittenCount(), 1u);
}

} // namespace
