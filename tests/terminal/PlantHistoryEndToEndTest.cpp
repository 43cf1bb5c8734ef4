// vlx730-update inside vlx730-sim with a plant's server (a PostgreSQL cluster this test
// starts): runs forward their records; with the server down or refusing the password the
// update runs all the same, undelayed beyond the connect bound, and says "spooled"; once the
// server is back every record reaches it exactly once.
#include "station/PlantHistory.h"
#include "tests/common/PostgresCluster.h"
#include "tests/common/ProcessTestSupport.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using testsupport::readFile;

std::string PostgresClusterUser()
{
    return testsupport::PostgresCluster::kAdmin;
}
using testsupport::splitLines;

struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
    picojson::object json;
    double seconds = 0;
};

class PlantHistoryEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!m_cluster.start(error)) {
            if (testsupport::PostgresCluster::binaryFolder().empty()) GTEST_SKIP() << error;
            FAIL() << "the PostgreSQL cluster did not start: " << error;
        }
        std::ofstream(m_dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
        std::ofstream(m_dir / "firm.bin", std::ios::binary) << std::string(9000, '\x42');
        m_database = m_cluster.createDatabase();
        m_server = m_cluster.connection(m_database);
    }

    // One update of a virtual unit; `environment` and `args` go to vlx730-update.
    RunResult update(const std::string& environment, const std::string& args)
    {
        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=100 " << environment << ' ' << VLX730_SIM_PATH
            << " --version 0.90 --version-after 1.00 --restart-down 100 -- " << VLX730_UPDATE_PATH << " --package "
            << m_dir << " --json --history " << m_history << ' ' << args << " </dev/null 2>" << (m_dir / "stderr.txt");
        return collect(cmd.str());
    }

    RunResult history(const std::string& args, const std::string& environment = "")
    {
        return collect(environment + " " + VLX730_UPDATE_PATH + " history --json --history " + m_history.string() + " " +
                       args + " </dev/null 2>" + (m_dir / "stderr.txt").string());
    }

    // A station with the virtual unit plugged in, interrupted after `seconds` (its unit is
    // updated by then, and it waits for it to be pulled out).
    RunResult station(int seconds, const std::string& args)
    {
        std::ostringstream cmd;
        cmd << "VLX730_TIME_SCALE=100 " << VLX730_SIM_PATH << " --version 0.90 --version-after 1.00 --restart-down 100"
            << " -- timeout -s INT " << seconds << ' ' << VLX730_UPDATE_PATH << " --package " << m_dir
            << " --station --history " << m_history << ' ' << args << " </dev/null 2>" << (m_dir / "stderr.txt");
        return collect(cmd.str());
    }

    std::string serverEnvironment() const { return "VLX730_HISTORY_SERVER='" + m_server + "'"; }

    RunResult collect(const std::string& command)
    {
        RunResult r;
        const auto done = testsupport::runCommand(command);
        r.exitStatus = done.exitStatus;
        r.out = done.output;
        r.seconds = done.seconds;
        r.err = readFile(m_dir / "stderr.txt");
        const auto lines = splitLines(r.out);
        if (!lines.empty()) r.json = testsupport::parseJsonObject(lines.back());
        return r;
    }

    static std::set<std::string> ids(const RunResult& listing)
    {
        std::set<std::string> out;
        for (const auto& line : splitLines(listing.out)) {
            auto o = testsupport::parseJsonObject(line);
            if (o["id"].is<std::string>()) out.insert(o["id"].get<std::string>());
        }
        return out;
    }

    static std::string historyField(RunResult& r)
    {
        return r.json["history"].is<std::string>() ? r.json["history"].get<std::string>() : "(null)";
    }

    testsupport::PostgresCluster m_cluster;
    testsupport::ScratchFolder m_scratch{"vlx-plant-e2e"};
    const std::filesystem::path m_dir = m_scratch.path();
    const std::filesystem::path m_history = m_dir / "history.db";
    std::string m_database;
    std::string m_server;
};

TEST_F(PlantHistoryEndToEnd, RunsForwardSpoolWhileTheServerIsDownAndCatchUpOnceItIsBack)
{
    // Forwarded at once (the server named in the environment).
    RunResult first = update("VLX730_HISTORY_SERVER='" + m_server + "'", "");
    EXPECT_EQ(first.exitStatus, 0) << first.out << first.err;
    EXPECT_EQ(historyField(first), "(null)") << first.err;
    RunResult plant = history("--server '" + m_server + "'");
    ASSERT_EQ(plant.exitStatus, 0) << plant.err;
    EXPECT_EQ(ids(plant), std::set<std::string>{first.json["record"].get<std::string>()});

    // A wrong password: the update runs, the JSON says why the record is spooled, and the
    // password is nowhere in what the program printed.
    m_cluster.sql(m_database, "CREATE ROLE station7 LOGIN PASSWORD 'right-one'");
    const std::string wrong = m_cluster.connection(m_database, "station7", "Wr0ng-pa55");
    RunResult refused = update("", "--history-server '" + wrong + "'");
    EXPECT_EQ(refused.exitStatus, 0) << refused.out << refused.err;
    EXPECT_EQ(historyField(refused).rfind("spooled: ", 0), 0u) << historyField(refused);
    EXPECT_NE(historyField(refused).find("password authentication failed"), std::string::npos) << historyField(refused);
    EXPECT_EQ((refused.out + refused.err).find("Wr0ng-pa55"), std::string::npos);

    // The server is down: the run is delayed by the connect bound at most.
    m_cluster.stop();
    RunResult down = update("", "--history-server '" + m_server + "'");
    EXPECT_EQ(down.exitStatus, 0) << down.out << down.err;
    EXPECT_LT(down.seconds, first.seconds + 2.5);
    EXPECT_EQ(historyField(down).rfind("spooled: ", 0), 0u) << historyField(down);
    EXPECT_NE(down.err.find("records stay in the local history"), std::string::npos) << down.err;
    RunResult spool = history("--spool");
    EXPECT_EQ(ids(spool).size(), 2u) << spool.out;
    EXPECT_TRUE(ids(spool).count(down.json["record"].get<std::string>()));

    // Back: the next run forwards the spool with its own record, each once.
    std::string error;
    ASSERT_TRUE(m_cluster.resume(error)) << error;
    RunResult back = update("", "--history-server '" + m_server + "'");
    EXPECT_EQ(back.exitStatus, 0) << back.out << back.err;
    EXPECT_EQ(historyField(back), "(null)") << back.err;
    EXPECT_TRUE(ids(history("--spool")).empty());
    const RunResult local = history("");
    plant = history("--server '" + m_server + "'");
    EXPECT_EQ(ids(plant), ids(local));
    EXPECT_EQ(ids(plant).size(), 4u);
    EXPECT_EQ(m_cluster.sql(m_database, "SELECT count(*) FROM vlx730.runs"), "4");
    EXPECT_EQ(m_cluster.sql(m_database, "SELECT count(*) FROM vlx730.runs WHERE outcome = 'confirmed'"), "4");
}

TEST_F(PlantHistoryEndToEnd, AWaitingStationForwardsTheSpool)
{
    // A run while the server is down leaves its record in the spool.
    m_cluster.stop();
    RunResult down = update("", "--history-server '" + m_server + "'");
    EXPECT_EQ(down.exitStatus, 0) << down.out << down.err;
    ASSERT_EQ(ids(history("--spool")).size(), 1u);
    std::string error;
    ASSERT_TRUE(m_cluster.resume(error)) << error;

    // A station with no unit to update forwards it while it waits; an interrupt ends it.
    std::ostringstream cmd;
    cmd << VLX730_SIM_PATH << " --no-unit -- timeout -s INT 3 " << VLX730_UPDATE_PATH << " --package " << m_dir
        << " --station --history " << m_history << " --history-server '" << m_server << "' </dev/null 2>"
        << (m_dir / "stderr.txt");
    const RunResult station = collect(cmd.str());
    EXPECT_TRUE(ids(history("--spool")).empty()) << station.err;
    EXPECT_EQ(ids(history("--server '" + m_server + "'")), std::set<std::string>{down.json["record"].get<std::string>()});
    // It named its history at its start, and its summary says what still waits.
    const std::string named = "history " + m_history.string() + ", plant server " + PostgresClusterUser() + "@127.0.0.1:" +
                              std::to_string(m_cluster.port()) + "/" + m_database;
    EXPECT_NE(station.err.find(named), std::string::npos) << station.err;
    EXPECT_NE(station.out.find("records waiting for the history server: 0"), std::string::npos) << station.out;
}

// A station sends a run's record as the run starts ("running"), then again as it ends: the
// server sees both, in that order.
TEST_F(PlantHistoryEndToEnd, AStationSendsTheRunningRecordAtTheRunsStart)
{
    std::string error;
    ASSERT_TRUE(PlantHistory::connect(m_server, 5000, error)) << error;   // the tables, set up
    m_cluster.sql(m_database, "CREATE TABLE seen (n serial, outcome text);"
                              "CREATE FUNCTION note_run() RETURNS trigger LANGUAGE plpgsql AS $$"
                              " BEGIN INSERT INTO seen (outcome) VALUES (NEW.outcome); RETURN NEW; END $$;"
                              "CREATE TRIGGER note AFTER INSERT OR UPDATE ON vlx730.runs FOR EACH ROW"
                              " EXECUTE FUNCTION note_run();");
    const RunResult r = station(8, "--history-server '" + m_server + "'");
    EXPECT_NE(r.out.find("confirmed"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(m_cluster.sql(m_database, "SELECT string_agg(outcome, ' ' ORDER BY n) FROM seen"), "running confirmed");
}

// A setting that cannot work is refused before any run (exit 2), in a line that quotes none
// of it: another scheme, a URL whose password libpq would split, a string libpq cannot read.
TEST_F(PlantHistoryEndToEnd, ASettingThatCannotWorkIsRefusedAtStart)
{
    const std::string port = std::to_string(m_cluster.port());
    struct Case {
        std::string setting;
        const char* said;
    };
    const Case cases[] = {
        {"mysql://line3@127.0.0.1/plant", "needs postgresql:// or postgres://"},
        {"postgresql://line3:Ux9@dor/3@127.0.0.1:" + port + "/plant", "an unreadable connection string"},
        {"host=127.0.0.1 user=line3 password=Ux9 dor/3", "an unreadable connection string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        RunResult r = update("VLX730_HISTORY_SERVER='" + c.setting + "'", "");
        EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("the history server set by VLX730_HISTORY_SERVER is "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ((r.out + r.err).find("dor/3"), std::string::npos) << r.out << r.err;
        EXPECT_EQ((r.out + r.err).find("Ux9"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(r.json["reason"].is<std::string>() ? r.json["reason"].get<std::string>() : "", "history-server");
    }
}

// A wrong password full of characters that need care, written correctly: the run goes on,
// and no fragment of it reaches stderr, the JSON or the spool.
TEST_F(PlantHistoryEndToEnd, NoFragmentOfAPasswordReachesTheOutputOrTheSpool)
{
    m_cluster.sql(m_database, "CREATE ROLE station7 LOGIN PASSWORD 'right-one'");
    const std::string password = "Qv@dor/3&Kz=#Jw?%Hx 'Ly";
    std::string escaped;
    for (const char c : password) escaped += c == '\'' ? std::string("\\'") : std::string(1, c);
    const std::string connection = "host=127.0.0.1 port=" + std::to_string(m_cluster.port()) + " dbname=" + m_database +
                                   " user=station7 password='" + escaped + "'";
    std::ofstream(m_dir / "station.env") << connection;
    RunResult r = update("VLX730_HISTORY_SERVER=\"$(cat " + (m_dir / "station.env").string() + ")\"", "");
    EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_NE(historyField(r).find("password authentication failed"), std::string::npos) << r.err;
    const std::string spool = readFile(m_history);
    for (size_t at = 0; at + 3 <= password.size(); ++at) {
        const std::string fragment = password.substr(at, 3);
        EXPECT_EQ((r.out + r.err).find(fragment), std::string::npos) << fragment << " in " << r.out << r.err;
        EXPECT_EQ(spool.find(fragment), std::string::npos) << fragment << " in the spool";
    }
}

// A record the server refuses is set aside, said once with the number, listed with the
// server's reason, and sent again on demand; --flush sends and says what it sent.
TEST_F(PlantHistoryEndToEnd, ARejectedRecordIsListedAndSentAgainOnDemand)
{
    const RunResult first = update(serverEnvironment(), "");
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    m_cluster.sql(m_database, "ALTER TABLE vlx730.runs ADD CONSTRAINT no_more_runs CHECK (port < 0) NOT VALID");
    RunResult second = update(serverEnvironment(), "");
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_NE(second.err.find("the history server rejected 1 records"), std::string::npos) << second.err;
    const std::string id = second.json["record"].get<std::string>();

    RunResult spool = history("--spool");
    ASSERT_EQ(ids(spool), std::set<std::string>{id}) << spool.out;
    auto listed = testsupport::parseJsonObject(splitLines(spool.out).at(0));
    ASSERT_TRUE(listed["rejected"].is<std::string>()) << spool.out;
    EXPECT_NE(listed["rejected"].get<std::string>().find("no_more_runs"), std::string::npos) << spool.out;
    // Not sent again by itself: a flush has nothing to send.
    RunResult flush = history("--flush", serverEnvironment());
    EXPECT_EQ(flush.exitStatus, 0) << flush.err;
    EXPECT_NE(flush.out.find("sent 0 records"), std::string::npos) << flush.out;
    EXPECT_NE(flush.out.find("1 rejected"), std::string::npos) << flush.out;

    m_cluster.sql(m_database, "ALTER TABLE vlx730.runs DROP CONSTRAINT no_more_runs");
    EXPECT_EQ(history("--spool --retry").exitStatus, 0);
    flush = history("--flush", serverEnvironment());
    EXPECT_EQ(flush.exitStatus, 0) << flush.err;
    EXPECT_NE(flush.out.find("sent 1 records"), std::string::npos) << flush.out;
    EXPECT_TRUE(ids(history("--spool")).empty());
    // --server alone lists the station's server, each row with the role that sent it.
    const RunResult plant = history("--server", serverEnvironment());
    ASSERT_EQ(plant.exitStatus, 0) << plant.err;
    EXPECT_EQ(ids(plant).size(), 2u);
    EXPECT_NE(plant.out.find("\"station_role\":\"" + PostgresClusterUser() + "\""), std::string::npos) << plant.out;
}

// Readers change nothing: no history file or folder for a path without one, no tables on a
// server without them.
TEST_F(PlantHistoryEndToEnd, ReadersCreateNothing)
{
    const auto missing = m_dir / "no-such-folder" / "history.db";
    const RunResult local = collect(std::string(VLX730_UPDATE_PATH) + " history --history " + missing.string() +
                                    " </dev/null 2>" + (m_dir / "stderr.txt").string());
    EXPECT_EQ(local.exitStatus, 2);
    EXPECT_NE(local.err.find("there is no history here"), std::string::npos) << local.err;
    EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));

    const RunResult plant = history("--server '" + m_server + "'");
    EXPECT_EQ(plant.exitStatus, 2);
    EXPECT_NE(plant.err.find("no plant history here"), std::string::npos) << plant.err;
    EXPECT_EQ(m_cluster.sql(m_database, "SELECT count(*) FROM pg_namespace WHERE nspname = 'vlx730'"), "0");
}

} // namespace
