// The plant's history server against a real PostgreSQL cluster started for this test:
// forwarding from the spool, a server that goes away and comes back, exactly-once storage,
// a "running" record completed later, wrong passwords, two stations at once, values that
// look like SQL, the server's schema version and the listing's filters.
#include "platform/Clock.h"
#include "station/HistoryForwarder.h"
#include "station/PlantHistory.h"
#include "station/RunHistory.h"

#include "tests/common/PostgresCluster.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

class PlantHistoryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_cluster = new testsupport::PostgresCluster;
        if (!s_cluster->start(s_startError)) {
            delete s_cluster;
            s_cluster = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete s_cluster;
        s_cluster = nullptr;
    }

    void SetUp() override
    {
        if (!s_cluster) {
            // Only a machine without PostgreSQL skips; a cluster that fails to start fails.
            if (testsupport::PostgresCluster::binaryFolder().empty()) GTEST_SKIP() << s_startError;
            FAIL() << "the PostgreSQL cluster did not start: " << s_startError;
        }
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

    static testsupport::PostgresCluster* s_cluster;
    static std::string s_startError;
    testsupport::ScratchFolder m_scratch{"vlx-plant"};
    std::string m_database;
    std::string m_connection;
};

testsupport::PostgresCluster* PlantHistoryTest::s_cluster = nullptr;
std::string PlantHistoryTest::s_startError;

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
    EXPECT_EQ(sql("SELECT version FROM vlx730.schema_version"), "1");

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
    ASSERT_TRUE(plant->store(all, 2000, error)) << error;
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
        // Only the first call after the failure tries; the others know the server is down.
        if (i > 5) {
            EXPECT_LT(took, 0.05);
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
    // The administrator's first connection sets the tables up; the rights are the documented ones.
    std::string error;
    ASSERT_TRUE(PlantHistory::connect(m_connection, 2000, error)) << error;
    ASSERT_EQ(sql(testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
    sql("CREATE ROLE line3 LOGIN PASSWORD 'line3-pw' IN ROLE vlx730_station;"
        "CREATE ROLE line4 LOGIN PASSWORD 'line4-pw' IN ROLE vlx730_station;"
        "CREATE ROLE quality LOGIN PASSWORD 'quality-pw' IN ROLE vlx730_reader;");
    const auto as = [&](const char* role, const char* password) {
        return s_cluster->connection(m_database, role, password);
    };

    // line3 forwards a running record, then its completion.
    auto spool = openSpool();
    RunRecord running = record("00012AB4", 0, std::nullopt);
    ASSERT_TRUE(spool->begin(running, error)) << error;
    HistoryForwarder::Settings line3 = settings();
    line3.connection = as("line3", "line3-pw");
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
    const auto run = [](const std::string& connection, const std::string& statement) {
        PGconn* c = PQconnectdb(connection.c_str());
        PGresult* r = PQexec(c, statement.c_str());
        std::string out = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK
                              ? std::string("rows ") + (PQntuples(r) ? PQgetvalue(r, 0, 0) : PQcmdTuples(r))
                              : std::string("refused");
        PQclear(r);
        PQfinish(c);
        return out;
    };
    const std::string line4 = as("line4", "line4-pw");
    EXPECT_EQ(run(line4, "SELECT count(*) FROM vlx730.runs WHERE outcome <> ''"), "rows 0");
    EXPECT_EQ(run(line4, "UPDATE vlx730.runs SET outcome = 'aborted'"), "rows 0");
    EXPECT_EQ(run(line4, "DELETE FROM vlx730.runs"), "refused");
    EXPECT_EQ(run(line4, "DROP TABLE vlx730.runs"), "refused");
    EXPECT_EQ(run(line4, "UPDATE vlx730.schema_version SET version = 9"), "refused");
    EXPECT_EQ(run(as("line3", "line3-pw"), "DELETE FROM vlx730.runs"), "refused");
    // A reader sees everything and changes nothing.
    const std::string quality = as("quality", "quality-pw");
    EXPECT_EQ(run(quality, "SELECT count(*) FROM vlx730.runs"), "rows 1");
    EXPECT_EQ(run(quality, "UPDATE vlx730.runs SET outcome = 'aborted'"), "refused");
    auto reader = PlantHistory::connect(quality, 2000, error);
    ASSERT_TRUE(reader) << error;
    EXPECT_EQ(reader->list({}, 2000, error).value_or(std::vector<RunRecord>{}).size(), 1u) << error;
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
        r.startedUtc = formatUtcMs(vlx::clock().wallMs() - i * 1'000);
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
// the handshake through) costs the connect timeout, not more.
TEST(PlantHistorySilentServer, CostsTheConnectTimeoutOnly)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string connection = "host=127.0.0.1 port=" + std::to_string(ntohs(a.sin_port)) + " dbname=plant user=x sslmode=disable";
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(PlantHistory::connect(connection, 500, error));
    const double took = Seconds(std::chrono::steady_clock::now() - t0).count();
    ::close(listener);
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 1.0);
    EXPECT_NE(error.find("no connection within 0.5 s"), std::string::npos) << error;
}

TEST(PlantHistoryLookup, AHostWithoutAddressIsSaidSo)
{
    std::string error;
    EXPECT_FALSE(PlantHistory::connect("host=no-such-host.invalid dbname=plant password=pw", 2000, error));
    EXPECT_NE(error.find("no address for no-such-host.invalid"), std::string::npos) << error;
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
    EXPECT_EQ(describeServer("postgresql://station7:pw@db.plant:5433/history"), "postgresql://station7@db.plant:5433/history");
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
    sql("UPDATE vlx730.schema_version SET version = 2");
    EXPECT_FALSE(PlantHistory::connect(m_connection, 2000, error));
    EXPECT_NE(error.find("version 2, newer than this program's (1)"), std::string::npos) << error;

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
