// history --server's recall filters and the fleet command, run as the plant's reader login
// against a PostgreSQL cluster the test starts: two stations' records across two releases
// and versions, and the values and options a listing refuses.
#include "station/PlantHistory.h"
#include "tests/common/ClusterTest.h"
#include "tests/common/PlantLogins.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <set>
#include <string>
#include <vector>

namespace {

using testsupport::parseJsonObject;
using testsupport::readFile;
using testsupport::splitLines;

const std::string kImage100(64, 'a');
const std::string kImage110 = "bbbbbbbb" + std::string(56, 'c');

struct Listing {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Single quotes for the shell, whatever the text holds.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class PlantRecallFleet : public testsupport::ClusterTest {
protected:
    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        std::string error;
        ASSERT_TRUE(PlantHistory::connect(s_cluster->connection(m_database), 5000, error)) << error;
        ASSERT_EQ(sql(readFile(VLX_PLANT_ROLES_SQL)), "");
        sql(testsupport::plantLogins({"line1", "line2"}));
    }

    std::string sql(const std::string& text) { return s_cluster->sql(m_database, text); }
    std::string as(const std::string& login) const
    {
        return s_cluster->connection(m_database, login, login + "-pw");
    }

    // A finished run of `serial` sent by the station `login` (host bench-1 or bench-2).
    void send(const std::string& login, const std::string& serial, const std::string& started, const char* outcome,
              const std::string& version, const std::string& image, std::optional<int64_t> release,
              const char* lot = nullptr)
    {
        RunRecord r = testsupport::record(serial, started, std::string(outcome) == "confirmed" ? 0 : 12);
        const std::string n = std::to_string(++m_sent);
        r.id = "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
        r.outcome = outcome;
        r.controlVersion = version;
        r.imageSha256 = image;
        r.host = login == "line1" ? "bench-1" : "bench-2";
        if (lot) r.lot = lot;
        if (std::string(outcome) == "refused") r.status.reset();
        std::string error;
        std::vector<PlantHistory::Rejection> rejected;
        auto station = PlantHistory::connect(as(login), 5000, error);
        ASSERT_TRUE(station) << error;
        ASSERT_TRUE(station->store({r}, 5000, rejected, error)) << error;
        ASSERT_TRUE(rejected.empty()) << rejected.at(0).why;
        // The release a following station's run names, set by the tables' owner here: the
        // release tables add the column, and their checks are not what this test is about.
        if (release)
            sql("UPDATE vlx730.runs SET release_id = " + std::to_string(*release) + " WHERE record_id = '" + r.id + "'");
    }

    // Release 4 is version 1.00, release 5 is 1.10. A01 moves from 4 to 5; A02's later run
    // of 5 fails; A03 is refused 1.10 and never confirmed; A04 gets 5 at once; a run that
    // found no unit names no serial.
    void sendTheWeek()
    {
        sql("ALTER TABLE vlx730.runs ADD COLUMN release_id bigint");
        send("line1", "00000A01", "2027-01-01T08:00:00.000Z", "confirmed", "1.00", kImage100, 4);
        send("line1", "00000A02", "2027-01-01T08:05:00.000Z", "confirmed", "1.00", kImage100, 4);
        send("line2", "00000A03", "2027-01-02T09:00:00.000Z", "refused", "1.10", kImage110, 5);
        send("line1", "00000A04", "2027-01-02T09:30:00.000Z", "confirmed", "1.10", kImage110, 5, "L-7");
        send("line2", "00000A01", "2027-01-03T10:00:00.000Z", "confirmed", "1.10", kImage110, 5);
        send("line2", "00000A02", "2027-01-03T10:05:00.000Z", "not-confirmed", "1.10", kImage110, 5);
        send("line2", "", "2027-01-03T10:10:00.000Z", "refused", "1.10", kImage110, std::nullopt);
    }

    // vlx730-update with `args`, as the reader unless `environment` says otherwise.
    Listing run(const std::string& args, const std::string& environment = "")
    {
        const std::string errFile = (m_scratch.path() / "stderr.txt").string();
        const auto done = testsupport::runCommand(
            "env -u VLX730_HISTORY_SERVER XDG_CONFIG_HOME=" + m_scratch.path().string() + " " + environment + " " +
            VLX730_UPDATE_PATH + " " + args + " </dev/null 2>" + errFile);
        return {done.exitStatus, done.output, readFile(errFile)};
    }
    std::string reader() const { return "--server " + quoted(as("quality")); }

    // The serials of a JSON listing, in order, each with `key`'s value.
    static std::vector<std::string> column(const Listing& l, const char* key)
    {
        std::vector<std::string> out;
        for (const auto& line : splitLines(l.out)) {
            auto o = parseJsonObject(line);
            const picojson::value& v = o[key];
            out.push_back(o["serial"].get<std::string>() + "=" +
                          (v.is<std::string>() ? v.get<std::string>() : v.is<double>() ? v.to_str() : "null"));
        }
        return out;
    }

    std::string m_database;
    int m_sent = 0;
    testsupport::ScratchFolder m_scratch{"vlx-recall"};
};

using Serials = std::vector<std::string>;

TEST_F(PlantRecallFleet, RecallListsTheRunsThatSentAReleaseAVersionOrAnImage)
{
    if (noCluster()) return;
    sendTheWeek();
    struct Case {
        std::string filters;
        Serials outcomes;   // serial=outcome, oldest first
    };
    const Case cases[] = {
        // The refused runs sent nothing and are no recall's.
        {"--release 5", {"00000A04=confirmed", "00000A01=confirmed", "00000A02=not-confirmed"}},
        {"--version 1.00", {"00000A01=confirmed", "00000A02=confirmed"}},
        {"--image-sha256 " + kImage110, {"00000A04=confirmed", "00000A01=confirmed", "00000A02=not-confirmed"}},
        {"--image-sha256 BBBBBBBB", {"00000A04=confirmed", "00000A01=confirmed", "00000A02=not-confirmed"}},
        {"--image-sha256 bbbbbbbbd", {}},
        {"--release 5 --failed", {"00000A02=not-confirmed"}},
        {"--version 1.10 --host bench-1", {"00000A04=confirmed"}},
        {"--release 4 --serial a02", {"00000A02=confirmed"}},
        {"--release 5 --version 1.00", {}},
        {"--release 6", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filters);
        const Listing l = run("history --json " + reader() + " " + c.filters);
        ASSERT_EQ(l.exitStatus, 0) << l.err;
        EXPECT_EQ(column(l, "outcome"), c.outcomes) << l.out;
    }

    // Each run says when, where and in which lot, in every form.
    const Listing text = run("history " + reader() + " --release 5 --host bench-1");
    EXPECT_NE(text.out.find("2027-01-02T09:30:00.000Z  00000A04"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("lot L-7"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("host bench-1  role line1"), std::string::npos) << text.out;
    const Listing json = run("history --json " + reader() + " --release 5 --host bench-1");
    EXPECT_EQ(column(json, "station_role"), Serials{"00000A04=line1"});
    EXPECT_EQ(column(json, "release_id"), Serials{"00000A04=5"});
    const Listing csv = run("history --csv " + reader() + " --version 1.00");
    ASSERT_EQ(csv.exitStatus, 0) << csv.err;
    const auto rows = splitLines(csv.out);
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0].rfind("id,started_utc,", 0), 0u) << rows[0];
    EXPECT_NE(rows[1].find(",00000A01,"), std::string::npos) << rows[1];
}

TEST_F(PlantRecallFleet, TheFleetShowsEachUnitsLastConfirmedRun)
{
    if (noCluster()) return;
    sendTheWeek();
    // A later failed run leaves a unit where it was; a later confirmed one moves it; a unit
    // never confirmed is listed as such.
    const Listing all = run("fleet --json " + reader());
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    EXPECT_EQ(column(all, "control_version"),
              (Serials{"00000A01=1.10", "00000A02=1.00", "00000A03=null", "00000A04=1.10"}));
    EXPECT_EQ(column(all, "release_id"), (Serials{"00000A01=5", "00000A02=4", "00000A03=null", "00000A04=5"}));
    EXPECT_EQ(column(all, "station_role"),
              (Serials{"00000A01=line2", "00000A02=line1", "00000A03=null", "00000A04=line1"}));
    EXPECT_EQ(column(all, "started"), (Serials{"00000A01=2027-01-03T10:00:00.000Z", "00000A02=2027-01-01T08:05:00.000Z",
                                              "00000A03=null", "00000A04=2027-01-02T09:30:00.000Z"}));
    EXPECT_NE(all.out.find("\"confirmed\":false"), std::string::npos) << all.out;

    struct Case {
        std::string filter;
        Serials units;
    };
    const Case cases[] = {
        {"--not-on 1.10", {"00000A02=1.00", "00000A03=null"}},
        {"--not-on 1.00", {"00000A01=1.10", "00000A03=null", "00000A04=1.10"}},
        {"--not-on-release 5", {"00000A02=1.00", "00000A03=null"}},
        {"--not-on-release 4", {"00000A01=1.10", "00000A03=null", "00000A04=1.10"}},
        {"--not-on 2.00", {"00000A01=1.10", "00000A02=1.00", "00000A03=null", "00000A04=1.10"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        const Listing l = run("fleet --json " + reader() + " " + c.filter);
        ASSERT_EQ(l.exitStatus, 0) << l.err;
        EXPECT_EQ(column(l, "control_version"), c.units) << l.out;
    }

    const Listing text = run("fleet " + reader() + " --not-on 1.10");
    EXPECT_EQ(text.out, "00000A02  version 1.00  confirmed 2027-01-01T08:05:00.000Z  host bench-1  role line1  release 4\n"
                        "00000A03  never confirmed\n");
    const Listing csv = run("fleet --csv " + reader() + " --not-on 1.10");
    EXPECT_EQ(csv.out, "serial,confirmed,control_version,started_utc,host,station_role,release\r\n"
                       "00000A02,true,1.00,2027-01-01T08:05:00.000Z,bench-1,line1,4\r\n"
                       "00000A03,false,,,,,\r\n");
    // Without --server (or without its URL) the station's setting names the server.
    const std::string setting = "VLX730_HISTORY_SERVER=" + quoted(as("quality"));
    EXPECT_EQ(run("fleet --json", setting).out, all.out);
    EXPECT_EQ(run("fleet --server --json", setting).out, all.out);
}

// The values a plant types are bound as parameters: none of them changes the statement, and
// the tables are as they were.
TEST_F(PlantRecallFleet, HostileValuesAreOnlyValues)
{
    if (noCluster()) return;
    sendTheWeek();
    const std::string rows = sql("SELECT count(*) FROM vlx730.runs");
    const std::vector<std::string> hostile = {
        "1.00' OR '1'='1", "'; DROP TABLE vlx730.runs; --", "1.0%", "1._0", "%", "\\", "$1", "1.00\"", "版 1.00",
        "1.00); DELETE FROM vlx730.runs; --",
    };
    for (const auto& value : hostile) {
        SCOPED_TRACE(value);
        for (const char* option : {"history --json --version ", "history --json --version 1.00 --host "}) {
            const Listing l = run(option + quoted(value) + " " + reader());
            EXPECT_EQ(l.exitStatus, 0) << l.err;
            EXPECT_EQ(l.out, "");
        }
        // Not on a version nobody has: every unit.
        const Listing fleet = run("fleet --json --not-on " + quoted(value) + " " + reader());
        EXPECT_EQ(fleet.exitStatus, 0) << fleet.err;
        EXPECT_EQ(splitLines(fleet.out).size(), 4u) << fleet.out;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs"), rows);
    // The reader may not write: the listing needed nothing but SELECT on the runs.
    EXPECT_NE(testsupport::runAs(as("quality"), "DELETE FROM vlx730.runs").rfind("refused:", 0), std::string::npos);
}

// A value that names nothing is refused before any connection, with exit status 2.
TEST_F(PlantRecallFleet, ValuesThatNameNothingAreRefused)
{
    if (noCluster()) return;
    struct Case {
        std::string args;
        const char* said;
    };
    const std::string server = " --server " + quoted(as("quality"));
    const Case cases[] = {
        {"history --release 0" + server, "--release needs a release number (a whole number of 1 or more), got \"0\""},
        {"history --release -3" + server, "got \"-3\""},
        {"history --release 1.5" + server, "got \"1.5\""},
        {"history --release x" + server, "got \"x\""},
        {"history --release ''" + server, "got \"\""},
        {"history --version ''" + server, "--version needs a control file version (e.g. 1.00), got an empty one"},
        {"history --image-sha256 abcdef1" + server, "all 64, or the first 8 or more of them, got \"abcdef1\""},
        {"history --image-sha256 abcdefgh" + server, "got \"abcdefgh\""},
        {"history --image-sha256 'aaaaaaaa%'" + server, "got \"aaaaaaaa%\""},
        {"history --image-sha256 " + std::string(65, 'a') + server, "first 8 or more"},
        {"history --release 3", "--release, --version and --image-sha256 belong to history --server"},
        {"history --version 1.00 --spool", "belong to history --server"},
        {"fleet --not-on ''" + server, "--not-on needs a control file version"},
        {"fleet --not-on-release 0" + server, "--not-on-release needs a release number"},
        {"fleet --not-on 1.00 --not-on-release 2" + server, "--not-on and --not-on-release exclude each other"},
        {"fleet --json --csv" + server, "--json and --csv exclude each other"},
        {"fleet --serial 00012AB3" + server, "fleet: unknown argument: --serial"},
        {"fleet", "fleet: no plant server is set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Listing l = run(c.args);
        EXPECT_EQ(l.exitStatus, 2) << l.out << l.err;
        EXPECT_NE(l.err.find(c.said), std::string::npos) << l.err;
        EXPECT_EQ(l.out, "");
    }
    const Listing japanese = run("fleet --not-on-release 0" + server, "LC_ALL=ja_JP.UTF-8");
    EXPECT_EQ(japanese.exitStatus, 2);
    EXPECT_NE(japanese.err.find("リリース番号"), std::string::npos) << japanese.err;
}

// A plant without release tables: no unit names a release, and a recall by one finds none.
// A database without the tables has no fleet.
TEST_F(PlantRecallFleet, WithoutReleaseTablesAndWithoutTables)
{
    if (noCluster()) return;
    send("line1", "00000B01", "2027-01-01T08:00:00.000Z", "confirmed", "1.00", kImage100, std::nullopt);
    const Listing fleet = run("fleet --json " + reader());
    ASSERT_EQ(fleet.exitStatus, 0) << fleet.err;
    EXPECT_EQ(column(fleet, "release_id"), Serials{"00000B01=null"});
    EXPECT_EQ(run("fleet --json --not-on-release 1 " + reader()).out, fleet.out);
    const Listing recall = run("history --json --release 1 " + reader());
    EXPECT_EQ(recall.exitStatus, 0) << recall.err;
    EXPECT_EQ(recall.out, "");

    const Listing none = run("fleet --server " + quoted(s_cluster->connection(s_cluster->createDatabase())));
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_NE(none.err.find("no plant history here"), std::string::npos) << none.err;
}

} // namespace
