// The plant's history server against a real PostgreSQL cluster started for this test:
// forwarding from the spool, a server that goes away and comes back, exactly-once storage,
// a "running" record completed later, wrong passwords, two stations at once, values that
// look like SQL, the server's schema version and the listing's filters.
#include "platform/Clock.h"
#include "platform/UniqueFd.h"
#include "platform/UtcTime.h"
#include "station/HistoryForwarder.h"
#include "station/PlantHistory.h"
#include "station/RunHistory.h"

#include "tests/common/ClusterTest.h"
#include "tests/common/LaterRecordColumns.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

namespace {

using Seconds = std::chrono::duration<double>;

RunRecord record(const std::string& serial, int minute, std::optional<int32_t> status)
{
    RunRecord r;
    r.serial = serial;
    char started[48];
    std::snprintf(started, sizeof started, "2026-12-16T%02d:%02d:00.000Z", 6 + minute / 60, minute % 60);
    r.startedUtc = started;
    r.status = status;
    r.port = 1;
    r.durationMs = 61'250;
    r.controlVersion = "1.00";
    r.imageSize = 9000;
    r.imageSha256 = std::string(64, 'a');
    r.host = "bench-1";
    return r;
}

using testsupport::runAs;

bool refused(const std::string& answer)
{
    return answer.rfind("refused", 0) == 0;
}

class PlantHistoryTest : public testsupport::ClusterTest {
protected:

    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        m_connection = s_cluster->connection(m_database);
    }

    std::unique_ptr<RunHistory> openSpool(const std::string& name = "spool.db")
    {
        std::string error;
        auto spool = RunHistory::open((m_scratch.path() / name).string(), error);
        EXPECT_TRUE(spool) << error;
        return spool;
    }

    std::string sql(const std::string& text) { return s_cluster->sql(m_database, text); }

    // The tables set up by the administrator's first connection, the roles file run, and
    // station and reader roles of their own.
    void setUpRoles()
    {
        std::string error;
        ASSERT_TRUE(PlantHistory::connect(m_connection, 2000, error)) << error;
        ASSERT_EQ(sql(testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
        sql("CREATE ROLE line3 LOGIN PASSWORD 'line3-pw' IN ROLE vlx730_station;"
            "CREATE ROLE line4 LOGIN PASSWORD 'line4-pw' IN ROLE vlx730_station;"
            "CREATE ROLE quality LOGIN PASSWORD 'quality-pw' IN ROLE vlx730_reader;");
    }
    std::string as(const char* role) const
    {
        return s_cluster->connection(m_database, role, std::string(role) + "-pw");
    }

    // The record ids the server holds, and the number of its rows.
    std::set<std::string> serverIds()
    {
        std::string error;
        auto plant = PlantHistory::connect(m_connection, 5000, error);
        EXPECT_TRUE(plant) << error;
        std::set<std::string> ids;
        if (!plant) return ids;
        const auto records = plant->list({}, 5000, error);
        EXPECT_TRUE(records) << error;
        for (const auto& r : records.value_or(std::vector<RunRecord>{})) ids.insert(r.id);
        EXPECT_EQ(std::to_string(ids.size()), sql("SELECT count(*) FROM vlx730.runs")) << "duplicate rows";
        return ids;
    }

    static std::set<std::string> localIds(RunHistory& spool)
    {
        std::string error;
        std::set<std::string> ids;
        for (const auto& r : spool.list("", "", error).value_or(std::vector<RunRecord>{})) ids.insert(r.id);
        return ids;
    }

    HistoryForwarder::Settings settings() const
    {
        HistoryForwarder::Settings s;
        s.connection = m_connection;
        return s;
    }

    testsupport::ScratchFolder m_scratch{"vlx-plant"};
    std::string m_database;
    std::string m_connection;
};


TEST_F(PlantHistoryTest, ForwardsEachRecordOnceAndCompletesARunningOne)
{
    auto spool = openSpool();
    std::string error;
    for (int i = 0; i < 3; ++i) {
        RunRecord r = record("00012AB" + std::to_string(i), i, i == 1 ? std::optional<int32_t>(-12) : 0);
        ASSERT_TRUE(spool->append(r, error)) << error;
    }
    RunRecord running = record("00012AB9", 10, std::nullopt);
    ASSERT_TRUE(spool->begin(running, error)) << error;

    HistoryForwarder forwarder(*spool, settings());
    auto result = forwarder.forwardPending(2000);
    EXPECT_EQ(result.sent, 4);
    EXPECT_EQ(result.unsent, 0);
    EXPECT_FALSE(result.spooledWhy) << *result.spooledWhy;
    EXPECT_EQ(serverIds(), localIds(*spool));
    EXPECT_EQ(sql("SELECT outcome FROM vlx730.runs WHERE record_id = '" + running.id + "'"), "running");
    EXPECT_EQ(sql("SELECT version FROM vlx730.schema_version"), std::to_string(kPlantSchemaVersion));

    // Nothing new: nothing sent.
    EXPECT_EQ(forwarder.forwardPending(2000).sent, 0);

    // The run ends: its record is unsent again and replaces the server's "running" row.
    RunRecord done = running;
    done.outcome = "confirmed";
    done.status = 0;
    done.check = "advisory";
    done.advisory = true;
    done.slot = 3;
    ASSERT_TRUE(spool->finish(done, error)) << error;
    EXPECT_EQ(spool->unforwardedCount(error), 1);
    result = forwarder.forwardPending(2000);
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(sql("SELECT outcome || ' ' || status || ' ' || check_result || ' ' || advisory || ' ' || slot"
                  " FROM vlx730.runs WHERE record_id = '" + running.id + "'"),
              "confirmed 0 advisory true 3");

    // A late copy of the "running" record (its reply lost, sent again) and a repeat of the
    // whole batch change nothing: the id is the key, a finished row stays finished.
    auto plant = PlantHistory::connect(m_connection, 2000, error);
    ASSERT_TRUE(plant) << error;
    auto all = spool->list("", "", error).value();
    all.push_back(running);   // outcome "running"
    all.erase(std::find_if(all.begin(), all.end(), [&](const RunRecord& r) { return r.outcome == "confirmed" && r.id == running.id; }));
    std::vector<PlantHistory::Rejection> rejected;
    ASSERT_TRUE(plant->store(all, 2000, rejected, error)) << error;
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(serverIds().size(), 4u);
    EXPECT_EQ(sql("SELECT outcome FROM vlx730.runs WHERE record_id = '" + running.id + "'"), "confirmed");
}

TEST_F(PlantHistoryTest, ServerDownSpoolsWithinTheBoundAndBackOnlineForwardsEverythingOnce)
{
    vlx::ManualClock clock;
    vlx::ScopedClock useClock(clock);
    auto spool = openSpool();
    std::string error;
    HistoryForwarder forwarder(*spool, settings());
    for (int i = 0; i < 5; ++i) {
        RunRecord r = record("00012AB4", i, 0);
        ASSERT_TRUE(spool->append(r, error)) << error;
    }
    ASSERT_EQ(forwarder.forwardPending(2000).sent, 5);

    // The server goes away while the station holds its connection.
    s_cluster->stop();
    struct ResumeServer {
        ~ResumeServer()
        {
            std::string e;
            s_cluster->resume(e);
        }
    } resumeAtEnd;
    for (int i = 5; i < 25; ++i) {
        RunRecord r = record("00012AB4", i, i % 3 ? 0 : 1);
        ASSERT_TRUE(spool->append(r, error)) << error;
        const auto t0 = std::chrono::steady_clock::now();
        const auto result = forwarder.forwardPending(2000);
        const double took = Seconds(std::chrono::steady_clock::now() - t0).count();
        SCOPED_TRACE(i);
        EXPECT_EQ(result.sent, 0);
        EXPECT_EQ(result.unsent, i - 4);
        ASSERT_TRUE(result.spooledWhy);
        EXPECT_LT(took, 2.5);
        // Only the first call after the failure tries; the others know the server is down
        // (that they then cost nothing is vlx_bench_history's unreachable_gone).
        if (i > 5) {
            EXPECT_NE(result.spooledWhy->find("tried again in"), std::string::npos) << *result.spooledWhy;
        }
    }

    ASSERT_TRUE(s_cluster->resume(error)) << error;
    // Still within the back-off: nothing is tried.
    EXPECT_EQ(forwarder.forwardPending(2000).sent, 0);
    clock.advance(31'000);
    const auto result = forwarder.forwardPending(5000);
    EXPECT_EQ(result.sent, 20);
    EXPECT_EQ(result.unsent, 0);
    EXPECT_FALSE(result.spooledWhy);
    EXPECT_EQ(serverIds(), localIds(*spool));
    EXPECT_EQ(localIds(*spool).size(), 25u);
}

TEST_F(PlantHistoryTest, WrongPasswordIsSaidWithoutThePassword)
{
    const std::string password = "Wr0ng-pa55word";
    sql("CREATE ROLE station7 LOGIN PASSWORD 'the-right-one'");
    const std::string connections[] = {
        s_cluster->connection(m_database, "station7", password),
        "postgresql://station7:" + password + "@127.0.0.1:" + std::to_string(s_cluster->port()) + "/" + m_database,
    };
    auto spool = openSpool();
    std::string error;
    RunRecord r = record("00012AB4", 0, 0);
    ASSERT_TRUE(spool->append(r, error)) << error;
    for (const auto& connection : connections) {
        SCOPED_TRACE(connection);
        HistoryForwarder::Settings s = settings();
        s.connection = connection;
        HistoryForwarder forwarder(*spool, s);
        const auto result = forwarder.forwardPending(2000);
        ASSERT_TRUE(result.spooledWhy);
        EXPECT_NE(result.spooledWhy->find("password authentication failed"), std::string::npos) << *result.spooledWhy;
        EXPECT_NE(result.spooledWhy->find("station7@127.0.0.1"), std::string::npos) << *result.spooledWhy;
        EXPECT_EQ(result.spooledWhy->find(password), std::string::npos) << *result.spooledWhy;
        EXPECT_EQ(result.unsent, 1);
    }
}

TEST_F(PlantHistoryTest, AStationRoleInsertsAndUpdatesItsOwnRowsAndNoMore)
{
    setUpRoles();
    std::string error;

    // line3 forwards a running record, then its completion.
    auto spool = openSpool();
    RunRecord running = record("00012AB4", 0, std::nullopt);
    ASSERT_TRUE(spool->begin(running, error)) << error;
    HistoryForwarder::Settings line3 = settings();
    line3.connection = as("line3");
    HistoryForwarder forwarder(*spool, line3);
    const auto first = forwarder.forwardPending(2000);
    ASSERT_FALSE(first.spooledWhy) << *first.spooledWhy;
    RunRecord done = running;
    done.outcome = "confirmed";
    done.status = 0;
    ASSERT_TRUE(spool->finish(done, error)) << error;
    const auto result = forwarder.forwardPending(2000);
    ASSERT_FALSE(result.spooledWhy) << *result.spooledWhy;
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(sql("SELECT station_role || ' ' || outcome FROM vlx730.runs"), "line3 confirmed");

    // line4 can neither see, change nor delete line3's rows, nor change the tables.
    const std::string line4 = as("line4");
    EXPECT_EQ(runAs(line4, "SELECT count(*) FROM vlx730.runs WHERE outcome <> ''"), "rows 0");
    EXPECT_EQ(runAs(line4, "UPDATE vlx730.runs SET outcome = 'aborted'"), "rows 0");
    EXPECT_TRUE(refused(runAs(line4, "DELETE FROM vlx730.runs")));
    EXPECT_TRUE(refused(runAs(line4, "DROP TABLE vlx730.runs")));
    EXPECT_TRUE(refused(runAs(line4, "UPDATE vlx730.schema_version SET version = 9")));
    EXPECT_TRUE(refused(runAs(as("line3"), "DELETE FROM vlx730.runs")));
    // A reader sees everything, with the role that sent it, and changes nothing.
    const std::string quality = as("quality");
    EXPECT_EQ(runAs(quality, "SELECT count(*) FROM vlx730.runs"), "rows 1");
    EXPECT_TRUE(refused(runAs(quality, "UPDATE vlx730.runs SET outcome = 'aborted'")));
    auto reader = PlantHistory::connect(quality, 2000, error, PlantHistory::Purpose::Read);
    ASSERT_TRUE(reader) << error;
    const auto listed = reader->list({}, 2000, error).value_or(std::vector<RunRecord>{});
    ASSERT_EQ(listed.size(), 1u) << error;
    EXPECT_EQ(listed[0].stationRole, "line3");
}

// The server, not the station, keeps a finished row as it is and stamps who sent a row and
// when: each forgery a station's role might try is refused or undone.
TEST_F(PlantHistoryTest, AStationRoleCannotForgeWhatTheServerKeeps)
{
    setUpRoles();
    std::string error;
    auto spool = openSpool();
    RunRecord finished = record("00012AB4", 0, 0);
    RunRecord running = record("00012AB5", 1, std::nullopt);
    ASSERT_TRUE(spool->append(finished, error)) << error;
    ASSERT_TRUE(spool->begin(running, error)) << error;
    HistoryForwarder::Settings line3 = settings();
    line3.connection = as("line3");
    ASSERT_EQ(HistoryForwarder(*spool, line3).forwardPending(2000).sent, 2);

    const std::string station = as("line3");
    const std::string where = " WHERE record_id = '" + finished.id + "'";
    const std::string whereRunning = " WHERE record_id = '" + running.id + "'";
    const std::string insert =
        "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
        " image_sha256, host, outcome, attempt";
    const std::string values = ") VALUES (gen_random_uuid(), now(), 0, '1', 1, '1', 0, 'a', 'bench-1', 'confirmed', 1";
    struct Forgery {
        const char* what;
        std::string statement;
        bool refusedOutright;   // else it runs and changes nothing
    };
    const Forgery forgeries[] = {
        {"a finished row turned not-confirmed", "UPDATE vlx730.runs SET outcome = 'not-confirmed'" + where, false},
        {"a finished row's status", "UPDATE vlx730.runs SET status = -12" + where, false},
        {"the host of a row", "UPDATE vlx730.runs SET host = 'bench-9'" + whereRunning, true},
        {"the role of a row", "UPDATE vlx730.runs SET station_role = 'line4'" + whereRunning, true},
        {"the received time of a row", "UPDATE vlx730.runs SET received_utc = '2000-01-01'" + whereRunning, true},
        {"a row inserted as another role", insert + ", station_role" + values + ", 'line4')", true},
        {"a row inserted with its received time", insert + ", received_utc" + values + ", '2000-01-01')", true},
    };
    for (const auto& f : forgeries) {
        SCOPED_TRACE(f.what);
        const std::string answer = runAs(station, f.statement);
        if (f.refusedOutright) {
            EXPECT_TRUE(refused(answer)) << answer;
        } else {
            EXPECT_EQ(answer, "rows 0");
        }
    }
    EXPECT_EQ(sql("SELECT outcome || ' ' || status || ' ' || host || ' ' || station_role FROM vlx730.runs" + where),
              "confirmed 0 bench-1 line3");
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs"), "2");
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE received_utc < now() - interval '1 hour'"), "0");
    // A running row is still the station's to complete.
    EXPECT_EQ(runAs(station, "UPDATE vlx730.runs SET outcome = 'confirmed', status = 0" + whereRunning), "rows 1");

    // Even the tables' owner cannot choose the stamps: the trigger sets them.
    sql(insert + ", station_role, received_utc" + values + ", 'line4', '2000-01-01')");
    EXPECT_EQ(sql("SELECT station_role || ' ' || (received_utc > now() - interval '1 hour') FROM vlx730.runs"
                  " WHERE station_role <> 'line3'"),
              std::string(testsupport::PostgresCluster::kAdmin) + " true");
}

// A record the server refuses for itself is set aside with the server's message; the
// records around it are stored, and the next call does not send it again.
TEST_F(PlantHistoryTest, ARefusedRecordIsSetAsideAndTheOthersAreStored)
{
    setUpRoles();
    struct Case {
        const char* what;
        const char* reason;   // part of the server's message
    };
    const Case cases[] = {{"a date the server's type refuses", "date/time field value out of range"},
                          {"a row whose station's login role changed", "row-level security"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM vlx730.runs");
        auto spool = openSpool(std::string(c.what).substr(0, 6) + ".db");
        std::string error;
        const bool roleChanged = std::string(c.reason) == "row-level security";
        RunRecord bad = record("00012AB4", 1, std::nullopt);
        if (!roleChanged) bad.startedUtc = "2026-02-30T06:00:00.000Z";   // the spool checks the form only
        HistoryForwarder::Settings line3 = settings();
        line3.connection = as("line3");
        if (roleChanged) {
            // Sent as "running" by line3; the station then logs in as line4 and completes it.
            ASSERT_TRUE(spool->begin(bad, error)) << error;
            ASSERT_EQ(HistoryForwarder(*spool, line3).forwardPending(2000).sent, 1);
            bad.outcome = "confirmed";
            bad.status = 0;
            ASSERT_TRUE(spool->finish(bad, error)) << error;
            line3.connection = as("line4");
        } else {
            ASSERT_TRUE(spool->append(bad, error)) << error;
        }
        std::vector<std::string> good;
        for (int i = 0; i < 3; ++i) {
            RunRecord r = record("00012AC" + std::to_string(i), 10 + i, 0);
            ASSERT_TRUE(spool->append(r, error)) << error;
            good.push_back(r.id);
        }
        HistoryForwarder forwarder(*spool, line3);
        const auto result = forwarder.forwardPending(2000);
        EXPECT_FALSE(result.spooledWhy) << *result.spooledWhy;
        EXPECT_EQ(result.sent, 3);
        EXPECT_EQ(result.rejected, 1);
        EXPECT_EQ(result.rejectedTotal, 1);
        EXPECT_EQ(result.unsent, 0);
        for (const auto& id : good) EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE record_id = '" + id + "'"), "1");
        const auto rejected = spool->rejected(error).value_or(std::vector<RejectedRecord>{});
        ASSERT_EQ(rejected.size(), 1u) << error;
        EXPECT_EQ(rejected[0].unsent.record.id, bad.id);
        EXPECT_NE(rejected[0].why.find(c.reason), std::string::npos) << rejected[0].why;
        // Not sent again by later calls: they have nothing to do.
        const auto again = forwarder.forwardPending(2000);
        EXPECT_EQ(again.sent + again.rejected, 0);
        // Sent again once asked to: refused again, for the same reason.
        EXPECT_EQ(spool->retryRejected(error), 1);
        EXPECT_EQ(forwarder.forwardPending(2000).rejected, 1);
    }
}

// A role without the right to write the table at all is the connection's fault, not a
// record's: the records wait and the failure is said, nothing is set aside.
TEST_F(PlantHistoryTest, ARoleWithoutRightsOnTheTableLeavesRecordsWaiting)
{
    setUpRoles();
    sql("CREATE ROLE line5 LOGIN PASSWORD 'line5-pw';"
        "GRANT USAGE ON SCHEMA vlx730 TO line5; GRANT SELECT ON vlx730.schema_version TO line5;");
    auto spool = openSpool();
    std::string error;
    for (int i = 0; i < 2; ++i) {
        RunRecord r = record("00012AB4", i, 0);
        ASSERT_TRUE(spool->append(r, error)) << error;
    }
    HistoryForwarder::Settings line5 = settings();
    line5.connection = as("line5");
    const auto result = HistoryForwarder(*spool, line5).forwardPending(2000);
    ASSERT_TRUE(result.spooledWhy);
    EXPECT_NE(result.spooledWhy->find("permission denied"), std::string::npos) << *result.spooledWhy;
    EXPECT_EQ(result.rejectedTotal, 0);
    EXPECT_EQ(result.unsent, 2);
}

// A plant whose tables are of the version before: a station's role, which may not change
// them, writes to them as they are; the owner's next connection brings them up to date.
TEST_F(PlantHistoryTest, TablesOfTheVersionBeforeTakeRecordsAndTheOwnerBringsThemUpToDate)
{
    setUpRoles();
    // The tables as version 1 made them: no trigger, no version check's columns, no reason
    // of refusal.
    sql("DROP TRIGGER runs_stamp ON vlx730.runs; DROP FUNCTION vlx730.stamp_run(); " +
        testsupport::dropPlantColumnsAfter(1) + " UPDATE vlx730.schema_version SET version = 1");
    std::string error;
    auto spool = openSpool();
    // A station's role writes what the older tables have; the rest waits for their owner.
    RunRecord r = record("00012AB4", 0, 0);
    r.versionCheck = "downgrade";
    r.fromVersion = "1.10";
    r.downgradeAllowedBy = "operator";
    ASSERT_TRUE(spool->append(r, error)) << error;
    HistoryForwarder::Settings line3 = settings();
    line3.connection = as("line3");
    const auto result = HistoryForwarder(*spool, line3).forwardPending(2000);
    EXPECT_FALSE(result.spooledWhy) << *result.spooledWhy;
    EXPECT_EQ(result.sent, 1);
    EXPECT_EQ(sql("SELECT version FROM vlx730.schema_version"), "1");
    // A reader lists the older tables as runs without a version check.
    {
        auto reader = PlantHistory::connect(as("quality"), 2000, error, PlantHistory::Purpose::Read);
        ASSERT_TRUE(reader) << error;
        const auto listed = reader->list({}, 2000, error);
        ASSERT_TRUE(listed) << error;
        ASSERT_EQ(listed->size(), 1u);
        EXPECT_FALSE(listed->at(0).versionCheck || listed->at(0).fromVersion);
    }
    ASSERT_TRUE(PlantHistory::connect(m_connection, 2000, error)) << error;
    EXPECT_EQ(sql("SELECT version FROM vlx730.schema_version"), std::to_string(kPlantSchemaVersion));
    EXPECT_EQ(sql("SELECT count(*) FROM pg_trigger WHERE tgname = 'runs_stamp'"), "1");
    // The row from before keeps NULL where it said nothing.
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE version_check IS NULL AND from_version IS NULL"), "1");
    // The roles file runs again on the plant as it is, and the stations go on, now with
    // every field.
    EXPECT_EQ(sql(testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
    RunRecord next = record("00012AB5", 1, 0);
    next.signerKeyId = "CF35854777983B61";
    next.versionCheck = "downgrade";
    next.fromVersion = "1.10";
    next.downgradeAllowedBy = "operator";
    ASSERT_TRUE(spool->append(next, error)) << error;
    EXPECT_EQ(HistoryForwarder(*spool, line3).forwardPending(2000).sent, 1);
    auto reader = PlantHistory::connect(as("quality"), 2000, error, PlantHistory::Purpose::Read);
    ASSERT_TRUE(reader) << error;
    const auto listed = reader->list({"00012AB5", "", "", false}, 2000, error);
    ASSERT_TRUE(listed) << error;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->at(0).signerKeyId, "CF35854777983B61");
    EXPECT_EQ(listed->at(0).versionCheck, "downgrade");
    EXPECT_EQ(listed->at(0).fromVersion, "1.10");
    EXPECT_EQ(listed->at(0).downgradeAllowedBy, "operator");
    // A refusal reaches the tables brought up to date with its reason.
    RunRecord refused = record("00012AB6", 2, std::nullopt);
    refused.port = -3;
    refused.outcome = "refused";
    refused.refusal = "unit-busy";
    ASSERT_TRUE(spool->append(refused, error)) << error;
    EXPECT_EQ(HistoryForwarder(*spool, line3).forwardPending(2000).sent, 1);
    const auto refusals = reader->list({"00012AB6", "", "", false}, 2000, error);
    ASSERT_TRUE(refusals && refusals->size() == 1u) << error;
    EXPECT_EQ(refusals->at(0).refusal, "unit-busy");
}

// The record's declaration and the migrated tables agree: each field is a column of the type
// it is sent as, and a record comes back with every field as it was sent.
TEST_F(PlantHistoryTest, EveryDeclaredFieldIsAColumnAndComesBackAsSent)
{
    std::string error;
    auto plant = PlantHistory::connect(m_connection, 2000, error);
    ASSERT_TRUE(plant) << error;
    runrecord::forEachField([&](const auto& f) {
        // The release column comes with the release tables, which this plant has not.
        if (f.toPlant == runrecord::ToPlant::WithRelease) return;
        const std::string type = f.postgresType ? std::string("'") + f.postgresType + "'::regtype" : "atttypid";
        EXPECT_EQ(sql(std::string("SELECT count(*) FROM pg_attribute WHERE attrelid = 'vlx730.runs'::regclass") +
                      " AND attname = '" + f.column + "' AND atttypid = " + type),
                  "1")
            << f.column;
    });

    const RunRecord sent = testsupport::everyField();
    std::vector<PlantHistory::Rejection> rejected;
    ASSERT_TRUE(plant->store({sent}, 2000, rejected, error)) << error;
    EXPECT_TRUE(rejected.empty());
    const auto listed = plant->list({}, 2000, error);
    ASSERT_TRUE(listed) << error;
    ASSERT_EQ(listed->size(), 1u);
    RunRecord expected = sent;
    expected.releaseId.reset();   // a plant without release tables keeps none
    expected.stationRole = listed->at(0).stationRole;
    EXPECT_FALSE(expected.stationRole.empty());
    EXPECT_TRUE(listed->at(0) == expected);
}

// A listing changes nothing: a database without the tables says so and stays without them.
TEST_F(PlantHistoryTest, AListingCreatesNoTables)
{
    std::string error;
    auto reader = PlantHistory::connect(m_connection, 2000, error, PlantHistory::Purpose::Read);
    ASSERT_TRUE(reader) << error;
    EXPECT_FALSE(reader->list({}, 2000, error));
    EXPECT_NE(error.find("no plant history here"), std::string::npos) << error;
    EXPECT_EQ(sql("SELECT count(*) FROM pg_namespace WHERE nspname = 'vlx730'"), "0");
}

// The documented queries for quality engineers (the SELECT statements of docs/plant-history.md)
// run on the server's tables as they are.
TEST_F(PlantHistoryTest, TheDocumentedQueriesRun)
{
    const std::string text = testsupport::readFile(VLX_PLANT_HISTORY_PAGE);
    auto spool = openSpool();
    std::string error;
    for (int i = 0; i < 3; ++i) {
        RunRecord r = record(i ? "00012AB4" : "12ab4", i, i == 2 ? std::optional<int32_t>(-12) : 0);
        r.startedUtc = vlx::formatUtcMs(vlx::clock().wallMs() - i * 1'000);
        ASSERT_TRUE(spool->append(r, error)) << error;
    }
    ASSERT_EQ(HistoryForwarder(*spool, settings()).forwardPending(2000).sent, 3);
    int queries = 0;
    for (size_t at = 0; (at = text.find("```sql\n", at)) != std::string::npos;) {
        const size_t end = text.find("```", at + 7);
        const std::string block = text.substr(at + 7, end - at - 7);
        at = end + 3;
        for (size_t from = 0; from < block.size();) {
            const size_t semicolon = std::min(block.find(';', from), block.size());
            const std::string statement = block.substr(from, semicolon - from);
            from = semicolon + 1;
            if (statement.find("SELECT") == std::string::npos || statement.find("GRANT") != std::string::npos) continue;
            SCOPED_TRACE(statement);
            ++queries;
            const std::string first = sql(statement);
            EXPECT_EQ(first.rfind("ERROR", 0), std::string::npos) << first;
            EXPECT_FALSE(first.empty());
        }
    }
    EXPECT_EQ(queries, 3);
    // The unit's story finds both spellings of its serial number.
    EXPECT_NE(text.find("x'00012AB4'"), std::string::npos);
}

// A server that takes the connection and then says nothing (hung, or a firewall that lets
// the handshake through) is waited for until the connect timeout; that it costs no more is
// vlx_bench_history's silent_server.
TEST(PlantHistorySilentServer, IsGivenUpAtTheConnectTimeout)
{
    const vlx::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string connection = "host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " dbname=plant user=x sslmode=disable";
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlantHistory::connect(connection, 500, error));
    const double took = Seconds(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(took, 0.45);
    EXPECT_NE(error.find("no connection within 0.5 s"), std::string::npos) << error;
}

// Every host name libpq would look up is looked up by the program within the bound (its
// message says so; libpq's own would read "could not translate host name"): from the
// string, from PGHOST, and from a service of pg_service.conf.
TEST_F(PlantHistoryTest, EveryHostNameIsLookedUpWithinTheBound)
{
    const std::string serviceFile = (m_scratch.path() / "pg_service.conf").string();
    std::ofstream(serviceFile) << "[nowhere]\nhost=no-such-host.invalid\ndbname=plant\n"
                               << "[plant]\nhost=localhost\nport=" << s_cluster->port() << "\ndbname=" << m_database
                               << "\nuser=" << testsupport::PostgresCluster::kAdmin << "\n";
    struct Case {
        const char* what;
        const char* pghost;
        std::string connection;
    };
    const Case cases[] = {
        {"in the string", nullptr, "host=no-such-host.invalid dbname=plant password=pw"},
        {"in a URL", nullptr, "postgresql://u:pw@no-such-host.invalid/plant"},
        {"from PGHOST", "no-such-host.invalid", "dbname=plant user=x"},
        {"from a service", nullptr, "service=nowhere password=pw"},
        {"one of several hosts", nullptr, "host=no-such-host.invalid,also-not.invalid dbname=plant"},
    };
    ::setenv("PGSERVICEFILE", serviceFile.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pghost) ::setenv("PGHOST", c.pghost, 1);
        std::string error;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(PlantHistory::connect(c.connection, 2000, error));
        EXPECT_LT(Seconds(std::chrono::steady_clock::now() - t0).count(), 2.5);
        EXPECT_NE(error.find("no address for "), std::string::npos) << error;
        ::unsetenv("PGHOST");
    }
    // A service that names a host: its name is looked up here, and the connection works.
    ::setenv("PGPASSWORD", testsupport::PostgresCluster::kAdminPassword, 1);
    std::string error;
    EXPECT_TRUE(PlantHistory::connect("service=plant", 2000, error)) << error;
    ::unsetenv("PGPASSWORD");
    ::unsetenv("PGSERVICEFILE");
}

// No part of a password is ever shown, whatever it holds and however it is written: as a
// keyword value (quoted, or not), in a URL (percent-encoded, or not). Written correctly it
// connects; written so that libpq would split or reject it, the setting is refused as an
// unreadable connection string without a word of it.
TEST_F(PlantHistoryTest, NoFragmentOfAPasswordIsEverShown)
{
    const std::string passwords[] = {"Qx@dor/3Zk", "Wm&Jv=Pq#Hy", "Tb?Rn%Gs", "Ky Lu Vo", "Fi'Ze\"Ob", "Mp%4Nq@Dw/Cx 'Ey"};
    const auto encoded = [](const std::string& text) {
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c)) out += static_cast<char>(c);
            else {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                out += hex;
            }
        }
        return out;
    };
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        return out + "'";
    };
    const std::string port = std::to_string(s_cluster->port());
    int role = 0;
    for (const auto& password : passwords) {
        const std::string name = "pw" + std::to_string(++role);
        std::string literal;
        for (const char c : password) literal += c == '\'' ? std::string("''") : std::string(1, c);
        sql("CREATE ROLE " + name + " LOGIN SUPERUSER PASSWORD '" + literal + "'");
        struct Form {
            std::string connection;
            bool written;   // as libpq wants it: it connects
        };
        const Form forms[] = {
            {"host=127.0.0.1 port=" + port + " dbname=" + m_database + " user=" + name + " password=" + quoted(password), true},
            {"postgresql://" + name + ":" + encoded(password) + "@127.0.0.1:" + port + "/" + m_database, true},
            {"postgresql://" + name + "@127.0.0.1:" + port + "/" + m_database + "?password=" + encoded(password), true},
            {"host=127.0.0.1 port=" + port + " dbname=" + m_database + " user=" + name + " password=" + password, false},
            {"postgresql://" + name + ":" + password + "@127.0.0.1:" + port + "/" + m_database, false},
            // The right form with the wrong password: the server's refusal is shown.
            {"postgresql://" + name + ":" + encoded(password + "x") + "@127.0.0.1:" + port + "/" + m_database, false},
        };
        for (const auto& form : forms) {
            SCOPED_TRACE(password + " in " + form.connection.substr(0, 14));
            std::string error;
            const bool connected = static_cast<bool>(PlantHistory::connect(form.connection, 2000, error));
            if (form.written) {
                EXPECT_TRUE(connected) << error;
            }
            auto spool = openSpool("pw.db");
            RunRecord r = record("00012AB4", 0, 0);
            ASSERT_TRUE(spool->append(r, error)) << error;
            HistoryForwarder::Settings s = settings();
            s.connection = form.connection;
            HistoryForwarder forwarder(*spool, s);
            const auto result = forwarder.forwardPending(2000);
            const std::string shown = error + "|" + describeServer(form.connection) + "|" + connectionProblem(form.connection) +
                                      "|" + result.spooledWhy.value_or("") + "|" + forwarder.server();
            for (size_t at = 0; at + 3 <= password.size(); ++at)
                for (size_t n = 3; at + n <= password.size(); ++n)
                    EXPECT_EQ(shown.find(password.substr(at, n)), std::string::npos)
                        << "\"" << password.substr(at, n) << "\" in " << shown;
        }
    }
}

TEST(SecretRedaction, RemovesPasswordsInEveryForm)
{
    // The connection string, and its password as typed there.
    const std::pair<std::string, std::string> cases[] = {
        {"host=db password=s3cret user=x", "s3cret"},
        {"host=db password='it\\'s s3cret' user=x", "it\\'s s3cret"},
        {"postgresql://x:s3cret@db:5432/plant", "s3cret"},
        {"postgresql://x:s%33cret@db/plant", "s%33cret"},
        {"postgresql://x@db/plant?password=s3cret&sslmode=require", "s3cret"},
    };
    for (const auto& [connection, typed] : cases) {
        SCOPED_TRACE(connection);
        // A message that quotes the connection string, and one that holds the password as
        // libpq reads it (decoded, unquoted).
        const std::string message = "could not connect with \"" + connection + "\": " +
                                    (typed.find("it") != std::string::npos ? "it's s3cret" : "s3cret") + " refused";
        const std::string redacted = redactSecrets(message, connection);
        EXPECT_EQ(redacted.find("s3cret"), std::string::npos) << redacted;
        EXPECT_EQ(redacted.find(typed), std::string::npos) << redacted;
        EXPECT_EQ(describeServer(connection).find("s3cret"), std::string::npos);
        EXPECT_TRUE(connectionHasPassword(connection));
    }
    EXPECT_EQ(describeServer("postgresql://station7:pw@db.plant:5433/history"), "station7@db.plant:5433/history");
    EXPECT_FALSE(connectionHasPassword("host=db user=x"));
}

TEST_F(PlantHistoryTest, TwoStationsWriteToOneServerAtOnce)
{
    constexpr int kPerStation = 300;
    pid_t children[2];
    for (int station = 0; station < 2; ++station) {
        children[station] = ::fork();
        ASSERT_GE(children[station], 0);
        if (children[station] == 0) {
            // Each station its own spool; both set up the fresh server's schema at once.
            std::string error;
            auto spool = RunHistory::open((m_scratch.path() / ("spool" + std::to_string(station) + ".db")).string(), error);
            if (!spool) ::_exit(1);
            HistoryForwarder::Settings s;
            s.connection = m_connection;
            s.batchSize = 20;
            HistoryForwarder forwarder(*spool, s);
            for (int i = 0; i < kPerStation; ++i) {
                RunRecord r = record("0001" + std::to_string(1000 + i), i % 600, 0);
                r.host = "station-" + std::to_string(station);
                if (!spool->append(r, error)) ::_exit(2);
                if (i % 50 == 49 && forwarder.forwardPending(5000).spooledWhy) ::_exit(3);
            }
            const auto last = forwarder.forwardPending(10000);
            ::_exit(last.spooledWhy || last.unsent != 0 ? 4 : 0);
        }
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "station status " << status;
    }
    EXPECT_EQ(serverIds().size(), 2u * kPerStation);
    EXPECT_EQ(sql("SELECT count(DISTINCT host) FROM vlx730.runs"), "2");
}

TEST_F(PlantHistoryTest, ValuesThatLookLikeSqlAreStoredAsTheyAre)
{
    auto spool = openSpool();
    std::string error;
    RunRecord r = record("'; DROP TABLE vlx730.runs; --", 0, std::nullopt);
    r.host = "bench'); DELETE FROM vlx730.runs; --";
    r.controlVersion = "1.00\\' OR 1=1 $1 $$";
    ASSERT_TRUE(spool->append(r, error)) << error;
    HistoryForwarder forwarder(*spool, settings());
    EXPECT_EQ(forwarder.forwardPending(2000).sent, 1);
    auto plant = PlantHistory::connect(m_connection, 2000, error);
    ASSERT_TRUE(plant) << error;
    PlantFilter byHost;
    byHost.host = r.host;
    const auto records = plant->list(byHost, 2000, error);
    ASSERT_TRUE(records) << error;
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->at(0).serial, r.serial);
    EXPECT_EQ(records->at(0).host, r.host);
    EXPECT_EQ(records->at(0).controlVersion, r.controlVersion);
    EXPECT_EQ(records->at(0).startedUtc, r.startedUtc);
    EXPECT_FALSE(records->at(0).status);
}

TEST_F(PlantHistoryTest, RefusesAServerSchemaNewerThanTheProgram)
{
    std::string error;
    ASSERT_TRUE(PlantHistory::connect(m_connection, 2000, error)) << error;
    const std::string newer = std::to_string(kPlantSchemaVersion + 1);
    sql("UPDATE vlx730.schema_version SET version = " + newer);
    EXPECT_FALSE(PlantHistory::connect(m_connection, 2000, error));
    EXPECT_NE(error.find("version " + newer + ", newer than this program's (" + std::to_string(kPlantSchemaVersion) + ")"),
              std::string::npos)
        << error;

    // Records stay in the spool, said why.
    auto spool = openSpool();
    RunRecord r = record("00012AB4", 0, 0);
    ASSERT_TRUE(spool->append(r, error)) << error;
    const auto result = HistoryForwarder(*spool, settings()).forwardPending(2000);
    ASSERT_TRUE(result.spooledWhy);
    EXPECT_NE(result.spooledWhy->find("newer"), std::string::npos) << *result.spooledWhy;
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs"), "0");
}

TEST_F(PlantHistoryTest, ListsWithFilters)
{
    auto spool = openSpool();
    std::string error;
    struct Row {
        const char* serial;
        const char* host;
        const char* outcome;
        int minute;
    };
    const Row rows[] = {{"00012AB4", "bench-1", "confirmed", 0},   {"12ab4", "bench-2", "not-confirmed", 1},
                        {"00012AB5", "bench-1", "aborted", 2},     {"", "bench-2", "refused", 3},
                        {"not-hex", "bench-1", "no-result", 4},    {"00012AB4", "bench-1", "running", 5}};
    for (const Row& row : rows) {
        RunRecord r = record(row.serial, row.minute, 0);
        r.host = row.host;
        if (std::string(row.outcome) == "running") {
            ASSERT_TRUE(spool->begin(r, error)) << error;
        } else {
            r.outcome = row.outcome;
            ASSERT_TRUE(spool->append(r, error)) << error;
        }
    }
    ASSERT_EQ(HistoryForwarder(*spool, settings()).forwardPending(2000).sent, 6);
    // By name: the program looks it up itself and hands libpq each address in turn (the
    // server listens on 127.0.0.1 only, "localhost" may be ::1 first).
    std::string byName = m_connection;
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    auto plant = PlantHistory::connect(byName, 2000, error);
    ASSERT_TRUE(plant) << error;
    struct Case {
        PlantFilter filter;
        std::vector<int> minutes;
    };
    const Case cases[] = {
        {{}, {0, 1, 2, 3, 4, 5}},
        {{"00012ab4", "", "", false}, {0, 1, 5}},
        {{"", "2026-12-16T06:02:00.000Z", "", false}, {2, 3, 4, 5}},
        {{"", "", "bench-2", false}, {1, 3}},
        {{"", "", "", true}, {1, 2, 4}},
        {{"12AB4", "", "bench-1", true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter.serial + "|" + c.filter.since + "|" + c.filter.host + "|" + std::to_string(c.filter.failedOnly));
        const auto records = plant->list(c.filter, 2000, error);
        ASSERT_TRUE(records) << error;
        std::vector<int> minutes;
        for (const auto& r : *records) minutes.push_back(std::stoi(r.startedUtc.substr(14, 2)));
        EXPECT_EQ(minutes, c.minutes);
    }
    PlantFilter bad;
    bad.serial = "xyz";
    EXPECT_FALSE(plant->list(bad, 2000, error));
}

} // namespace
