// vlx730-update inside vlx730-sim with a plant's server (a PostgreSQL cluster this test
// starts): runs forward their records; with the server down or refusing the password the
// update runs all the same, undelayed beyond the connect bound, and says "spooled"; once the
// server is back every record reaches it exactly once.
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

    RunResult history(const std::string& args)
    {
        return collect(std::string(VLX730_UPDATE_PATH) + " history --json --history " + m_history.string() + " " + args +
                       " </dev/null 2>" + (m_dir / "stderr.txt").string());
    }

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
}

} // namespace
