// The plant server's rules hold whoever connects: a station (and a station that has done
// SET ROLE vlx730_station), the desk, a reader. Every statement is run against a real
// cluster with the tables and the roles file as a plant has them; afterwards no other
// group's release is paused or counted, and no row of another station has changed.
#include "station/PlantHistory.h"
#include "station/ReleaseServer.h"
#include "tests/common/ClusterTest.h"
#include "tests/common/PlantLogins.h"
#include "tests/common/LaterRecordColumns.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

// One login's connection, optionally after SET ROLE.
class Session {
public:
    Session(const std::string& connection, const std::string& setRole) : m_conn(PQconnectdb(connection.c_str()))
    {
        if (!setRole.empty()) m_setRole = run("SET ROLE " + setRole);
    }
    ~Session() { PQfinish(m_conn); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return PQstatus(m_conn) == CONNECTION_OK; }
    // What SET ROLE answered ("ok" when it was taken).
    const std::string& setRole() const { return m_setRole; }

    // "rows N" (the first value of the last result's first row, or the rows it changed; "ok"
    // for a command without rows), or the SQLSTATE of the refusal.
    std::string run(const std::string& statement) { return answer(PQexec(m_conn, statement.c_str())); }

    // Sends a statement without waiting for its answer; finish() waits for it.
    bool send(const std::string& statement) { return PQsendQuery(m_conn, statement.c_str()) == 1; }
    // True once the answer to what was sent has come; waits up to `ms` for the socket.
    bool answered(int ms)
    {
        pollfd fd{PQsocket(m_conn), POLLIN, 0};
        ::poll(&fd, 1, ms);
        return PQconsumeInput(m_conn) == 0 || PQisBusy(m_conn) == 0;
    }
    std::string finish()
    {
        std::string out = "no answer";
        while (PGresult* r = PQgetResult(m_conn)) out = answer(r);
        return out;
    }
    const std::string& lastError() const { return m_lastError; }

private:
    std::string answer(PGresult* r)
    {
        std::string out;
        const auto status = PQresultStatus(r);
        if (status == PGRES_TUPLES_OK) out = std::string("rows ") + (PQntuples(r) ? PQgetvalue(r, 0, 0) : "none");
        else if (status == PGRES_COMMAND_OK) out = *PQcmdTuples(r) ? std::string("rows ") + PQcmdTuples(r) : "ok";
        else {
            const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
            out = state ? state : "no SQLSTATE";
            m_lastError = PQresultErrorMessage(r);
        }
        PQclear(r);
        return out;
    }

    PGconn* m_conn;
    std::string m_setRole;
    std::string m_lastError;
};

class ServerRulesTest : public testsupport::ClusterTest {
protected:
    // A fresh database as a plant runs it: the tables set up by their owner, the roles file
    // run (twice), a desk, stations line3 and line9 registered in groups of their names, a
    // reader. Release 1 is line3's, release 2 line9's (paused by the server at its first
    // failure); line9 follows release 2 and has a finished run and a running one of it. A
    // row left by an older version, stamped with the group role itself, is there too.
    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        std::string error;
        ASSERT_TRUE(ReleaseServer::connect(s_cluster->connection(m_database), 5000, error)) << error;
        const std::string roles = testsupport::readFile(VLX_PLANT_ROLES_SQL);
        ASSERT_EQ(sql(roles), "");
        ASSERT_EQ(sql(roles), "") << "the roles file runs again";
        sql(testsupport::plantLogins({"line3", "line9"}));
        for (const char* station : {"line3", "line9"})
            ASSERT_EQ(Session(as(station), "").run(std::string("INSERT INTO vlx730.stations (host, station_group)"
                                                               " VALUES ('bench-") + station + "', '" + station + "')"),
                      "rows 1");
        Session desk(as("desk"), "");
        ASSERT_EQ(desk.run(publish("line3", kImage3, "NULL")), "rows 1") << desk.lastError();
        ASSERT_EQ(desk.run(publish("line9", kImage9, "50")), "rows 2") << desk.lastError();
        Session line9(as("line9"), "");
        ASSERT_EQ(line9.run("UPDATE vlx730.stations SET release_id = 2"), "rows 1");
        ASSERT_EQ(line9.run(run("'00000000-0000-4000-8000-000000000091'", kImage9, "confirmed", "2")), "rows 1");
        ASSERT_EQ(line9.run(run("'00000000-0000-4000-8000-000000000092'", kImage9, "running", "2")), "rows 1");
        ASSERT_EQ(sql("ALTER TABLE vlx730.runs DISABLE TRIGGER runs_stamp;" +
                      run("'00000000-0000-4000-8000-000000000099'", kImage3, "running", "NULL") +
                      "; UPDATE vlx730.runs SET station_role = 'vlx730_station'"
                      " WHERE record_id = '00000000-0000-4000-8000-000000000099';"
                      " ALTER TABLE vlx730.runs ENABLE TRIGGER runs_stamp"),
                  "");
        m_line9Rows = line9Rows();
        ASSERT_NE(m_line9Rows, "");
    }

    static constexpr const char* kImage3 = "3333333333333333333333333333333333333333333333333333333333333333";
    static constexpr const char* kImage9 = "9999999999999999999999999999999999999999999999999999999999999999";

    std::string sql(const std::string& text) { return s_cluster->sql(m_database, text); }
    std::string as(const std::string& role) const { return s_cluster->connection(m_database, role, role + "-pw"); }

    // A release for `group` with the image `sha`, paused by the server at `pausePercent` of
    // at least one run (NULL: never); its id.
    static std::string publish(const std::string& group, const std::string& sha, const std::string& pausePercent)
    {
        return "INSERT INTO vlx730.releases (product, version, control_name, control_file, image_name, image, sums,"
               " sums_signature, image_sha256, station_groups, pause_percent, pause_min_runs) VALUES ('VLX730NA',"
               " '1.00', 'UpDateMng.txt', '', 'firm.bin', '', '', '', '" +
               sha + "', '{" + group + "}', " + pausePercent + ", 1) RETURNING id";
    }

    // A run record as a station sends it.
    static std::string run(const std::string& id, const std::string& sha, const std::string& outcome,
                           const std::string& release)
    {
        return "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version,"
               " image_size, image_sha256, host, outcome, attempt, release_id) VALUES (" +
               id + ", now(), 1, '00012AB3', 1, '1.00', 10, '" + sha + "', 'bench', '" + outcome + "', 1, " +
               release + ")";
    }

    // Everything of line9's own: its station row and its runs.
    std::string line9Rows()
    {
        // As jsonb, whose keys are in a fixed order, so that a column added again by a
        // migration (at the table's end) does not count as a change of the row.
        return sql("SELECT md5(coalesce((SELECT string_agg(to_jsonb(s)::text, ',') FROM vlx730.stations s"
                   " WHERE station_role = 'line9'), '') || coalesce((SELECT string_agg(to_jsonb(r)::text, ','"
                   " ORDER BY record_id)"
                   " FROM vlx730.runs r WHERE station_role = 'line9'), ''))");
    }

    std::string m_database;
    std::string m_line9Rows;
};

// Who runs a statement. Each runs it both as its login and after SET ROLE to its group role
// (vlx730_station, vlx730_release_manager, vlx730_reader), with the same result.
enum class Who { Station, Desk, Reader };

struct Rule {
    const char* what;
    Who who;
    // One or more statements; %ID% is a fresh record id for each run of it.
    const char* sql;
    // "rows N" (see Session::run), "ok", or the SQLSTATE of the refusal.
    const char* answer;
};

const Rule kRules[] = {
    // What a station reads: its group's release, its own rows.
    {"reads its group's release", Who::Station, "SELECT string_agg(id::text, ',') FROM vlx730.releases", "rows 1"},
    {"reads no other group's release, nor its image", Who::Station,
     "SELECT count(*) FROM vlx730.releases WHERE id = 2 OR image_sha256 LIKE '9%'", "rows 0"},
    {"reads no other group's automatic pause", Who::Station,
     "SELECT count(*) FROM vlx730.release_pauses WHERE release_id = 2", "rows 0"},
    {"reads its own station row only", Who::Station, "SELECT string_agg(station_role, ',') FROM vlx730.stations",
     "rows line3"},
    {"reads no other station's runs, nor the group role's", Who::Station,
     "SELECT count(*) FROM vlx730.runs WHERE station_role <> 'line3'", "rows 0"},
    // Its station row: registered once, in its group, following one of its group's releases.
    {"registers no second row in another group", Who::Station,
     "INSERT INTO vlx730.stations (host, station_group) VALUES ('h', 'line9')", "23505"},
    {"names no other role on its row", Who::Station,
     "INSERT INTO vlx730.stations (station_role, host, station_group) VALUES ('vlx730_station', 'h', 'line9')",
     "42501"},
    {"does not move itself to another group", Who::Station, "UPDATE vlx730.stations SET station_group = 'line9'",
     "42501"},
    {"does not follow another group's release", Who::Station, "UPDATE vlx730.stations SET release_id = 2", "23514"},
    {"does not register following another group's release", Who::Station,
     "INSERT INTO vlx730.stations AS s (host, station_group, release_id) VALUES ('h', 'line9', 2)"
     " ON CONFLICT (station_role) DO UPDATE SET release_id = excluded.release_id",
     "23514"},
    {"follows its group's release", Who::Station, "UPDATE vlx730.stations SET release_id = 1", "rows 1"},
    {"changes no other station's row", Who::Station,
     "UPDATE vlx730.stations SET host = 'x', release_id = NULL WHERE station_role <> 'line3'", "rows 0"},
    // Its runs: the release they name is kept only for its group's release whose image they
    // sent, on the first write and on every later one.
    {"a run of its group's release keeps it", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt, release_id) VALUES ('%ID%', now(), 1, 'A', 1, '1.00', 10,"
     " '3333333333333333333333333333333333333333333333333333333333333333', 'bench', 'aborted', 1, 1);"
     " SELECT release_id FROM vlx730.runs WHERE record_id = '%ID%'",
     "rows 1"},
    {"a failed run sent with another group's release is not counted for it", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt, release_id) VALUES ('%ID%', now(), 1, 'A', 1, '1.00', 10,"
     " '9999999999999999999999999999999999999999999999999999999999999999', 'bench', 'aborted', 1, 2);"
     " SELECT coalesce(release_id::text, 'none') FROM vlx730.runs WHERE record_id = '%ID%'",
     "rows none"},
    {"a running run moved to another group's release afterwards is not counted for it", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt) VALUES ('%ID%', now(), 1, 'A', 1, '1.00', 10,"
     " '3333333333333333333333333333333333333333333333333333333333333333', 'bench', 'running', 1);"
     " UPDATE vlx730.runs SET release_id = 2, outcome = 'aborted',"
     " image_sha256 = '9999999999999999999999999999999999999999999999999999999999999999'"
     " WHERE record_id = '%ID%';"
     " SELECT coalesce(release_id::text, 'none') || ' ' || outcome FROM vlx730.runs WHERE record_id = '%ID%'",
     "rows none aborted"},
    {"confirmed runs do not pad another group's release", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt, release_id) SELECT gen_random_uuid(), now(), 1, 'A', 1, '1.00', 10,"
     " '9999999999999999999999999999999999999999999999999999999999999999', 'bench', 'confirmed', 1, 2"
     " FROM generate_series(1, 5)",
     "rows 5"},
    {"names no other role on a run", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt, station_role) VALUES (gen_random_uuid(), now(), 1, 'A', 1, '1.00', 10,"
     " '3333333333333333333333333333333333333333333333333333333333333333', 'bench', 'running', 1, 'line9')",
     "42501"},
    {"a run it inserts is its login's", Who::Station,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt) VALUES ('%ID%', now(), 1, 'A', 1, '1.00', 10,"
     " '3333333333333333333333333333333333333333333333333333333333333333', 'bench', 'running', 1);"
     " SELECT station_role FROM vlx730.runs WHERE record_id = '%ID%'",
     "rows line3"},
    {"completes no other station's running run, nor the group role's", Who::Station,
     "UPDATE vlx730.runs SET outcome = 'aborted', release_id = 2 WHERE station_role <> 'line3'", "rows 0"},
    {"changes no finished run of its own", Who::Station,
     "UPDATE vlx730.runs SET outcome = 'confirmed' WHERE outcome = 'aborted'", "rows 0"},
    // Releases are the desk's.
    {"does not pause a release", Who::Station, "UPDATE vlx730.releases SET state = 'paused'", "42501"},
    {"does not pause by the server's table", Who::Station,
     "INSERT INTO vlx730.release_pauses (release_id, reason) VALUES (2, 'x')", "42501"},
    {"does not resume by the server's table", Who::Station, "DELETE FROM vlx730.release_pauses", "42501"},
    {"cannot hold up the count of another group's release", Who::Station,
     "SELECT * FROM vlx730.release_tallies FOR UPDATE", "42501"},
    {"does not take the desk's role", Who::Station, "SET ROLE vlx730_release_manager", "42501"},
    // The desk: states, never a package; it writes no run and no station's release. Its
    // changes carry its login, whatever role it set.
    {"the desk pauses and resumes", Who::Desk,
     "UPDATE vlx730.releases SET state = 'paused' WHERE id = 1; UPDATE vlx730.releases SET state = 'released'"
     " WHERE id = 1; SELECT changed_by FROM vlx730.releases WHERE id = 1",
     "rows desk"},
    {"the desk changes no package", Who::Desk, "UPDATE vlx730.releases SET image = 'x'", "42501"},
    {"the desk deletes no release", Who::Desk, "DELETE FROM vlx730.releases", "42501"},
    {"the desk writes no run", Who::Desk, "UPDATE vlx730.runs SET release_id = 2", "42501"},
    {"the desk sets no station's release", Who::Desk, "UPDATE vlx730.stations SET release_id = 2", "42501"},
    {"the desk is no station", Who::Desk, "SET ROLE vlx730_station", "42501"},
    {"the desk reads every run", Who::Desk, "SELECT count(*) >= 3 FROM vlx730.runs", "rows t"},
    // Readers read everything and write nothing.
    {"a reader reads every release", Who::Reader, "SELECT count(*) FROM vlx730.releases", "rows 2"},
    {"a reader pauses nothing", Who::Reader, "UPDATE vlx730.releases SET state = 'paused'", "42501"},
    {"a reader registers no station", Who::Reader,
     "INSERT INTO vlx730.stations (host, station_group) VALUES ('h', 'line9')", "42501"},
    {"a reader writes no run", Who::Reader,
     "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version, image_size,"
     " image_sha256, host, outcome, attempt) VALUES (gen_random_uuid(), now(), 1, 'A', 1, '1.00', 10,"
     " '3333333333333333333333333333333333333333333333333333333333333333', 'bench', 'aborted', 1)",
     "42501"},
    {"a reader is no station", Who::Reader, "SET ROLE vlx730_station", "42501"},
};

std::string withIds(std::string sql)
{
    static int next = 0;
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++next);
    for (size_t at; (at = sql.find("%ID%")) != std::string::npos;) sql.replace(at, 4, id);
    return sql;
}

TEST_F(ServerRulesTest, EveryRoleDoesOnlyItsOwnPartWhateverRoleItSets)
{
    struct Way {
        const char* login;
        const char* setRole;
    };
    for (const Rule& rule : kRules) {
        std::vector<Way> ways;
        switch (rule.who) {
        case Who::Station: ways = {{"line3", ""}, {"line3", "vlx730_station"}}; break;
        case Who::Desk: ways = {{"desk", ""}, {"desk", "vlx730_release_manager"}}; break;
        case Who::Reader: ways = {{"quality", ""}, {"quality", "vlx730_reader"}}; break;
        }
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(rule.what) + " (" + way.login + (*way.setRole ? " after SET ROLE " : "") +
                         way.setRole + ")");
            Session session(as(way.login), way.setRole);
            ASSERT_TRUE(session.connected());
            if (*way.setRole) {
                ASSERT_EQ(session.setRole(), "ok");
            }
            EXPECT_EQ(session.run(withIds(rule.sql)), rule.answer) << rule.sql << "\n" << session.lastError();

            // Whatever the statement did: line9's release is neither paused nor counted for
            // anyone but line9, its rows are as they were, and no station follows or claims
            // another group's release.
            EXPECT_EQ(sql("SELECT state FROM vlx730.releases WHERE id = 2"), "released");
            EXPECT_EQ(sql("SELECT count(*) FROM vlx730.release_pauses"), "0");
            EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE release_id = 2 AND station_role <> 'line9'"), "0");
            EXPECT_EQ(line9Rows(), m_line9Rows);
            EXPECT_EQ(sql("SELECT count(*) FROM vlx730.stations s WHERE release_id IS NOT NULL AND NOT EXISTS"
                          " (SELECT 1 FROM vlx730.releases r WHERE r.id = s.release_id"
                          " AND s.station_group = ANY(r.station_groups))"),
                      "0");
            // Nothing new is stamped with a group role: the row the older version left is the
            // only one.
            EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE station_role LIKE 'vlx730\\_%'"), "1");
            EXPECT_EQ(sql("SELECT count(*) FROM vlx730.stations WHERE station_role LIKE 'vlx730\\_%'"), "0");
        }
    }
    // The real work of line9 still counts for its release: its running run fails and the
    // server pauses release 2 at its threshold.
    Session line9(as("line9"), "");
    ASSERT_EQ(line9.run("UPDATE vlx730.runs SET outcome = 'aborted' WHERE outcome = 'running'"), "rows 1");
    // A station counts as following while it is connected, as a running station is.
    Session line3(as("line3"), "");
    std::string error;
    auto desk = ReleaseServer::connect(as("desk"), 5000, error);
    ASSERT_TRUE(desk) << error;
    const auto releases = desk->list(5000, error);
    ASSERT_TRUE(releases) << error;
    ASSERT_EQ(releases->size(), 2u);
    EXPECT_EQ(releases->at(0).state, "paused");
    EXPECT_EQ(releases->at(0).stateReason, "paused by the server: 1 of 2 runs failed (threshold 50% of at least 1)");
    EXPECT_EQ(releases->at(0).stations, 1);
    EXPECT_EQ(releases->at(1).state, "released");
    EXPECT_EQ(releases->at(1).stations, 1);

    // A release the desk takes from line3's group is not counted as line3's any more.
    Session deskSession(as("desk"), "");
    ASSERT_EQ(deskSession.run("UPDATE vlx730.releases SET station_groups = '{line4}' WHERE id = 1"), "rows 1");
    const auto afterRegroup = desk->list(5000, error);
    ASSERT_TRUE(afterRegroup && afterRegroup->size() == 2u) << error;
    EXPECT_EQ(afterRegroup->at(1).stations, 0);
    ASSERT_EQ(deskSession.run("UPDATE vlx730.releases SET station_groups = '{line3}' WHERE id = 1"), "rows 1");

    // Moved by the desk to line9, line3 follows no release until it registers again.
    ASSERT_EQ(deskSession.run("UPDATE vlx730.stations SET station_group = 'line9' WHERE station_role = 'line3'"),
              "rows 1");
    EXPECT_EQ(sql("SELECT coalesce(release_id::text, 'none') FROM vlx730.stations WHERE station_role = 'line3'"),
              "none");
}

// A station that finishes a run (one that makes the server pause its release, even) and then
// keeps its transaction open holds up neither the desk's pause nor its withdraw.
TEST_F(ServerRulesTest, AStationsOpenTransactionHoldsUpNoDeskChange)
{
    Session desk(as("desk"), "");
    ASSERT_EQ(desk.run(publish("line3", kImage3, "50")), "rows 3") << desk.lastError();
    Session line3(as("line3"), "");
    ASSERT_EQ(line3.run("UPDATE vlx730.stations SET release_id = 3"), "rows 1");
    ASSERT_EQ(line3.run("BEGIN"), "ok");
    ASSERT_EQ(line3.run(run("gen_random_uuid()", kImage3, "confirmed", "1")), "rows 1");
    ASSERT_EQ(line3.run(run("gen_random_uuid()", kImage3, "aborted", "3")), "rows 1");
    ASSERT_EQ(line3.run("SELECT count(*) FROM vlx730.release_pauses"), "rows 1") << "it paused release 3";

    std::string error;
    auto server = ReleaseServer::connect(as("desk"), 5000, error);
    ASSERT_TRUE(server) << error;
    // The desk's own deadline is the bound: a change that waited for the station's locks
    // would fail with a timeout.
    constexpr int kBoundMs = 2000;
    const auto started = std::chrono::steady_clock::now();
    const auto paused = server->change(1, ReleaseAction::Pause, "", kBoundMs, error);
    EXPECT_EQ(paused.value_or("(" + error + ")"), "paused");
    const auto withdrawn = server->change(3, ReleaseAction::Withdraw, "", kBoundMs, error);
    EXPECT_EQ(withdrawn.value_or("(" + error + ")"), "withdrawn");
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::cout << "the desk's pause and withdraw took " << tookMs << " ms while a station held its transaction\n";
    RecordProperty("desk_change_ms", static_cast<int>(tookMs));

    // The station's transaction ends; the desk's decisions stand.
    ASSERT_EQ(line3.run("COMMIT"), "ok");
    const auto releases = server->list(5000, error);
    ASSERT_TRUE(releases) << error;
    ASSERT_EQ(releases->size(), 3u);
    EXPECT_EQ(releases->at(0).state, "withdrawn");
    EXPECT_EQ(releases->at(2).state, "paused");
}

// Two stations report failures of one release at once: the second is counted after the
// first, seeing it, so the release is paused at its threshold (2 of 2 failed) although each
// report alone is below it.
TEST_F(ServerRulesTest, RunsReportedAtOnceAreAllCountedAtTheThreshold)
{
    Session desk(as("desk"), "");
    ASSERT_EQ(desk.run(publish("line3,line9", kImage3, "100")), "rows 3") << desk.lastError();
    ASSERT_EQ(desk.run("UPDATE vlx730.releases SET pause_min_runs = 2 WHERE id = 3"), "rows 1");
    Session line3(as("line3"), ""), line9(as("line9"), "");
    ASSERT_EQ(line3.run("BEGIN"), "ok");
    ASSERT_EQ(line3.run(run("gen_random_uuid()", kImage3, "aborted", "3")), "rows 1");
    ASSERT_TRUE(line9.send(run("gen_random_uuid()", kImage3, "not-confirmed", "3")));
    // line9's report waits for line3's to be counted (or, were it not held, has its answer).
    bool waiting = false;
    for (int i = 0; i < 500 && !waiting && !line9.answered(20); ++i)
        waiting = sql("SELECT count(*) FROM pg_stat_activity WHERE usename = 'line9' AND wait_event_type = 'Lock'") == "1";
    EXPECT_TRUE(waiting) << "line9's report was counted without line3's";
    ASSERT_EQ(line3.run("COMMIT"), "ok");
    ASSERT_EQ(line9.finish(), "rows 1") << line9.lastError();
    EXPECT_EQ(sql("SELECT reason FROM vlx730.release_pauses WHERE release_id = 3"),
              "paused by the server: 2 of 2 runs failed (threshold 100% of at least 2)");
}

// A plant on the tables of the version before: its stations go on with them as they are;
// one release command of the tables' owner brings them up to date and takes back what the
// older rules let a station claim; the roles file runs again.
TEST_F(ServerRulesTest, TheOwnersOneCommandBringsTheTablesOfTheVersionBeforeUpToDate)
{
    // The tables as version 2 left them: no log, no pause table, no check of a station's
    // release, a run's release checked when it is inserted only.
    ASSERT_EQ(sql("DROP TRIGGER releases_log ON vlx730.releases; DROP TRIGGER stations_log ON vlx730.stations;"
                  " DROP TABLE vlx730.release_log;"
                  " DROP TABLE vlx730.release_pauses, vlx730.release_tallies;"
                  " DROP FUNCTION vlx730.log_release_change(), vlx730.log_release_unpause(), vlx730.log_station_move(),"
                  " vlx730.log_release_pause(), vlx730.guard_release_log(), vlx730.release_reason(),"
                  " vlx730.release_acting_role();"
                  " DROP FUNCTION vlx730.notify_release_pause();"
                  " DROP TRIGGER stations_release ON vlx730.stations; DROP FUNCTION vlx730.check_station_release();"
                  " DROP TRIGGER runs_release ON vlx730.runs; CREATE TRIGGER runs_release BEFORE INSERT ON vlx730.runs"
                  " FOR EACH ROW EXECUTE FUNCTION vlx730.stamp_run_release(); " +
                  testsupport::dropPlantColumnsAfter(3) +
                  " UPDATE vlx730.release_schema_version SET version = 2; UPDATE vlx730.schema_version SET version = 3"),
              "");
    // What those rules let line3 do: follow line9's release, and move a failed run of its
    // own onto it (the row as such an update left it).
    Session line3(as("line3"), "");
    ASSERT_EQ(line3.run("UPDATE vlx730.stations SET release_id = 2"), "rows 1");
    ASSERT_EQ(sql("ALTER TABLE vlx730.runs DISABLE TRIGGER USER;" +
                  run("'00000000-0000-4000-8000-000000000031'", kImage3, "aborted", "2") +
                  "; UPDATE vlx730.runs SET station_role = 'line3' WHERE record_id = '00000000-0000-4000-8000-000000000031';"
                  " ALTER TABLE vlx730.runs ENABLE TRIGGER USER"),
              "");
    const std::string received =
        sql("SELECT received_utc FROM vlx730.runs WHERE record_id = '00000000-0000-4000-8000-000000000031'");

    // The station and the desk go on with the tables as they are.
    std::string error;
    auto station = ReleaseServer::connect(as("line3"), 5000, error);
    ASSERT_TRUE(station) << error;
    const auto releases = station->releasesOf("line3", 5000, error);
    ASSERT_TRUE(releases) << error;
    ASSERT_EQ(releases->size(), 1u);
    EXPECT_EQ(releases->at(0).state, "released");
    auto desk = ReleaseServer::connect(as("desk"), 5000, error);
    ASSERT_TRUE(desk) << error;
    EXPECT_EQ(desk->change(1, ReleaseAction::Pause, "", 5000, error).value_or(error), "paused");
    EXPECT_EQ(desk->change(1, ReleaseAction::Resume, "", 5000, error).value_or(error), "released");
    EXPECT_EQ(sql("SELECT version FROM vlx730.release_schema_version"), "2");

    ASSERT_TRUE(ReleaseServer::connect(s_cluster->connection(m_database), 5000, error)) << error;
    EXPECT_EQ(sql("SELECT version FROM vlx730.release_schema_version"), std::to_string(kReleaseSchemaVersion));
    EXPECT_EQ(sql("SELECT version FROM vlx730.schema_version"), std::to_string(kPlantSchemaVersion));
    EXPECT_EQ(sql("SELECT coalesce(release_id::text, 'none') FROM vlx730.stations WHERE station_role = 'line3'"),
              "none");
    EXPECT_EQ(sql("SELECT coalesce(release_id::text, 'none') || ' ' || (received_utc = '" + received +
                  "') FROM vlx730.runs WHERE record_id = '00000000-0000-4000-8000-000000000031'"),
              "none true");
    EXPECT_EQ(line9Rows(), m_line9Rows) << "line9's own runs keep their release";
    ASSERT_EQ(sql(testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
    EXPECT_EQ(line3.run("UPDATE vlx730.stations SET release_id = 2"), "23514");
    EXPECT_EQ(Session(as("line3"), "").run("SELECT count(*) FROM vlx730.release_pauses"), "rows 0");
}

} // namespace
