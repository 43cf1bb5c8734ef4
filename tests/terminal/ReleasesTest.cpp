// Releases on a real PostgreSQL cluster started by the test: `vlx730-update release` publishes
// signed packages (and refuses others), lists them and changes their state, the server
// notifies on each change, pauses a failing release by itself, keeps a release's package as
// published, and lets each role do only its own part. Stations on the virtual unit follow
// their group's release: they switch on a notification, stop on a pause, refuse changed
// bytes, and go on from their cache while the server is down.
#include "platform/ShownText.h"
#include "station/ReleaseFollower.h"
#include "station/PlantHistory.h"
#include "station/ReleaseServer.h"
#include "station/RunHistory.h"
#include "tests/common/ClusterTest.h"
#include "tests/common/PlantLogins.h"
#include "tests/common/Eventually.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/SaidLines.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ScratchFolder;

namespace {

struct Outcome {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command)
{
    ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
}

using testsupport::runAs;

// A connection that listens on the release channel, as a station does.
class Listener {
public:
    explicit Listener(const std::string& connection) : m_conn(PQconnectdb(connection.c_str()))
    {
        PQclear(PQexec(m_conn, "LISTEN vlx730_release"));
    }
    ~Listener() { PQfinish(m_conn); }
    // The payloads received within `ms`, once the first has come (or nothing came).
    std::vector<std::string> received(int ms = 2000)
    {
        std::vector<std::string> payloads;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            PQconsumeInput(m_conn);
            while (PGnotify* n = PQnotifies(m_conn)) {
                payloads.emplace_back(n->extra);
                PQfreemem(n);
            }
            if (!payloads.empty()) return payloads;
            pollfd fd{PQsocket(m_conn), POLLIN, 0};
            ::poll(&fd, 1, 50);
        }
        return payloads;
    }

private:
    PGconn* m_conn;
};

class ReleaseCommandTest : public testsupport::ClusterTest {
protected:
    static void SetUpTestSuite()
    {
        ClusterTest::SetUpTestSuite();
        s_keys = new ScratchFolder("vlx-release-keys");
        for (const char* name : {"vendor", "other"})
            run("minisign -G -W -p " + quoted(s_keys->path() / (std::string(name) + ".pub")) + " -s " +
                quoted(s_keys->path() / (std::string(name) + ".key")));
        fs::create_directories(s_keys->path() / "trusted");
        fs::copy_file(s_keys->path() / "vendor.pub", s_keys->path() / "trusted" / "vendor.pub");
        fs::create_directories(s_keys->path() / "none");
    }
    static void TearDownTestSuite()
    {
        ClusterTest::TearDownTestSuite();
        delete s_keys;
        s_keys = nullptr;
    }

    // A fresh database with its tables set up by the owner, the roles file run, a release
    // manager `desk`, stations `line3` and `line4` registered in groups of those names, and a
    // reader `quality`.
    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        m_admin = s_cluster->connection(m_database);
        const Outcome setUp = release(m_admin, "list");
        ASSERT_EQ(setUp.exitStatus, 0) << setUp.err;
        const std::string roles = testsupport::readFile(VLX_PLANT_ROLES_SQL);
        ASSERT_EQ(sql(roles), "");
        ASSERT_EQ(sql(roles), "") << "the roles file runs again";
        sql(testsupport::plantLogins({"line3", "line4"}));
        for (const char* station : {"line3", "line4"}) {
            std::string error;
            auto server = ReleaseServer::connect(as(station), 5000, error);
            ASSERT_TRUE(server) << error;
            const auto group = server->registerStation(std::string("bench-") + station, station, std::nullopt, 5000, error);
            ASSERT_EQ(group.value_or("(" + error + ")"), station);
        }
    }

    std::string sql(const std::string& text) { return s_cluster->sql(m_database, text); }
    std::string as(const std::string& role) const { return s_cluster->connection(m_database, role, role + "-pw"); }

    // Release `id`'s state as the desk sees it (the server's own pause included).
    std::string stateOf(int64_t id)
    {
        std::string error;
        auto server = ReleaseServer::connect(as("desk"), 5000, error);
        const auto releases = server ? server->list(5000, error) : std::nullopt;
        if (!releases) return "(" + error + ")";
        for (const auto& r : *releases)
            if (r.id == id) return r.state;
        return "(no release " + std::to_string(id) + ")";
    }

    Outcome release(const std::string& connection, const std::string& args)
    {
        const fs::path err = m_scratch.path() / "stderr.txt";
        const auto r = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " release --server '" + connection +
                                               "' " + args + " </dev/null 2>" + quoted(err));
        return {r.exitStatus, r.output, testsupport::readFile(err.string())};
    }

    // A package signed with `key` ("" leaves it unsigned): control file, image, SHA256SUMS.
    fs::path package(const std::string& name, const std::string& image, const std::string& key = "vendor",
                     const std::string& title = "VLX730NA")
    {
        const fs::path dir = m_scratch.path() / name;
        fs::create_directories(dir);
        writeFile(dir / "UpDateMng.txt", "#T# " + title + "\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        writeFile(dir / "firm.bin", image);
        run("cd " + quoted(dir) + " && sha256sum UpDateMng.txt firm.bin > SHA256SUMS");
        if (!key.empty())
            run("minisign -S -s " + quoted(s_keys->path() / (key + ".key")) + " -m " + quoted(dir / "SHA256SUMS") +
                " -t 'VLX730NA firmware 1.00'");
        return dir;
    }

    std::string publish(const fs::path& dir, const std::string& more)
    {
        return "publish --package " + quoted(dir) + " --trusted-keys " + quoted(s_keys->path() / "trusted") + " " + more;
    }

    // A follower's settings as station line3's, with its cache in the scratch folder.
    ReleaseFollower::Settings followerSettings() const
    {
        ReleaseFollower::Settings settings;
        settings.connection = as("line3");
        settings.group = "line3";
        settings.host = "bench-line3";
        settings.cacheFolder = m_scratch.path() / "cache";
        settings.keys = vlxtrust::loadTrustedKeys({s_keys->path() / "trusted"});
        return settings;
    }
    // A run of release 1's image reported by `station` as its role, naming that release.
    std::string reportRun(const std::string& station, const std::string& outcome)
    {
        const std::string values = "gen_random_uuid(), now(), 1, '" + std::to_string(++m_serial) +
                                   "', 1, '1.00', 3000, (SELECT image_sha256 FROM vlx730.releases WHERE id = 1), 0, NULL, 'bench-" +
                                   station + "', '" + outcome +
                                   "', NULL, 1, NULL, 1";
        return runAs(as(station), "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port,"
                                  " control_version, image_size, image_sha256, status, advisory, host, outcome,"
                                  " check_result, attempt, slot, release_id) VALUES (" + values + ")");
    }
    static picojson::object listed(const std::string& output, size_t index = 0)
    {
        const auto lines = testsupport::splitLines(output);
        return index < lines.size() ? testsupport::parseJsonObject(lines[index]) : picojson::object{};
    }

    static ScratchFolder* s_keys;
    ScratchFolder m_scratch{"vlx-release"};
    std::string m_database;
    std::string m_admin;
    int m_serial = 0;
};

ScratchFolder* ReleaseCommandTest::s_keys = nullptr;

TEST_F(ReleaseCommandTest, PublishesListsAndChangesStatesEachWithANotification)
{
    Listener listener(m_admin);
    const fs::path dir = package("pkg", std::string(70'000, '\x5a'));
    const Outcome published = release(as("desk"), publish(dir, "--group line3,line4 --percent 50 --pause-at 5%/20"));
    ASSERT_EQ(published.exitStatus, 0) << published.err;
    EXPECT_NE(published.out.find("release 1: VLX730NA 1.00 for line3,line4 (50%), released"), std::string::npos)
        << published.out;
    EXPECT_EQ(listener.received(), std::vector<std::string>{"1"});
    // What is stored is the package as signed, byte for byte.
    EXPECT_EQ(sql("SELECT encode(sha256(image), 'hex') = image_sha256 AND length(image) = 70000"
                  " AND convert_from(control_file, 'UTF8') LIKE '#T# VLX730NA%' FROM vlx730.releases"),
              "t");

    const Outcome list = release(as("desk"), "list --json");
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    const auto r = listed(list.out);
    ASSERT_FALSE(r.empty()) << list.out;
    EXPECT_EQ(r.at("state").get<std::string>(), "released");
    EXPECT_EQ(r.at("groups").serialize(), R"(["line3","line4"])");
    EXPECT_EQ(r.at("percent").get<double>(), 50);
    EXPECT_EQ(r.at("pause_percent").get<double>(), 5);
    EXPECT_EQ(r.at("pause_min_runs").get<double>(), 20);
    EXPECT_EQ(r.at("created_by").get<std::string>(), "desk");
    EXPECT_TRUE(r.at("failure_rate").is<picojson::null>());

    struct Step {
        const char* args;
        int exitStatus;
        const char* says;
    };
    const Step steps[] = {
        {"pause 1 --reason 'line stopped'", 0, "release 1: paused"},
        {"pause 1 --reason 'line stopped'", 2, "release 1 is paused: it cannot pause"},
        {"resume 1", 0, "release 1: released"},
        {"withdraw 1 --reason 'line stopped'", 0, "release 1: withdrawn"},
        {"resume 1", 2, "release 1 is withdrawn: it cannot resume"},
        {"withdraw 1 --reason 'line stopped'", 2, "release 1 is withdrawn: it cannot withdraw"},
        {"pause 7 --reason 'line stopped'", 2, "there is no release 7"},
        {"pause one", 2, "\"one\" is no release ID"},
    };
    for (const Step& s : steps) {
        const Outcome o = release(as("desk"), s.args);
        EXPECT_EQ(o.exitStatus, s.exitStatus) << s.args << "\n" << o.out << o.err;
        EXPECT_NE((o.out + o.err).find(s.says), std::string::npos) << s.args << "\n" << o.out << o.err;
        // A change is notified at once; a refused one changes nothing and says nothing.
        EXPECT_EQ(listener.received(s.exitStatus == 0 ? 2000 : 200),
                  s.exitStatus == 0 ? std::vector<std::string>{"1"} : std::vector<std::string>{})
            << s.args;
    }
    EXPECT_EQ(sql("SELECT changed_by || ' ' || state FROM vlx730.releases"), "desk withdrawn");
    // Not even the owner brings a withdrawn release back.
    EXPECT_NE(sql("UPDATE vlx730.releases SET state = 'released'").find("is withdrawn"), std::string::npos);
}

TEST_F(ReleaseCommandTest, RefusesAPackageNotSignedByATrustedKeyAndStoresNothing)
{
    const std::string image(5000, '\x11');
    const fs::path changed = package("changed", image);
    writeFile(changed / "firm.bin", image + "x");
    const fs::path extra = package("two-extra", image);
    writeFile(extra / "a.res", "a");
    writeFile(extra / "b.res", "b");
    run("cd " + quoted(extra) + " && sha256sum UpDateMng.txt firm.bin a.res b.res > SHA256SUMS");
    const fs::path fifoControl = package("fifo-control", image);
    fs::remove(fifoControl / "UpDateMng.txt");
    run("mkfifo " + quoted(fifoControl / "UpDateMng.txt"));
    const fs::path openKeys = s_keys->path() / "open";
    fs::copy(s_keys->path() / "trusted", openKeys, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::permissions(openKeys, fs::perms::all);
    struct Case {
        const char* name;
        fs::path dir;
        fs::path keys;
        const char* says;
    };
    const Case cases[] = {
        {"unsigned", package("unsigned", image, ""), s_keys->path() / "trusted", "SHA256SUMS.minisig is missing"},
        {"untrusted key", package("other", image, "other"), s_keys->path() / "trusted", "refused (key-untrusted)"},
        {"image changed after signing", changed, s_keys->path() / "trusted", "refused (manifest-mismatch)"},
        {"no trusted key here", package("fine", image), s_keys->path() / "none", "refused (signature-missing)"},
        {"keys folder missing", package("fine2", image), s_keys->path() / "absent", "is not a folder"},
        {"two further files", extra, s_keys->path() / "trusted", "lists more than one file"},
        {"control file is a FIFO", fifoControl, s_keys->path() / "trusted", "is a FIFO, not a regular file"},
        {"keys folder anyone may write to", package("fine3", image), openKeys, "refused (trusted-keys-unusable)"},
    };
    for (const Case& c : cases) {
        const Outcome o = release(as("desk"), "publish --group line3 --package " + quoted(c.dir) + " --trusted-keys " +
                                                  quoted(c.keys));
        EXPECT_EQ(o.exitStatus, 2) << c.name << "\n" << o.out << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << c.name << "\n" << o.err;
    }
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.releases"), "0");

    // Bad options are refused before anything is read.
    for (const char* args : {"publish --group 'line 3' --package x", "publish --group line3 --percent 101 --package x",
                             "publish --group line3 --pause-at 0%/5 --package x", "publish --group line3 --pause-at 5/20 --package x",
                             "publish --group line3 --pause-at 5% --package x",
                             // Finer than the server keeps (0.001 % would be stored as 0) or not plainly written.
                             "publish --group line3 --pause-at 0.001%/5 --package x",
                             "publish --group line3 --pause-at 1e1%/5 --package x",
                             "publish --group line3 --pause-at 0x10%/5 --package x",
                             "publish --group line3 --pause-at '5%/+20' --package x",
                             "publish --package x", "list --group line3", "frobnicate"}) {
        const Outcome o = release(as("desk"), args);
        EXPECT_EQ(o.exitStatus, 2) << args;
        EXPECT_NE(o.err.find("release --help"), std::string::npos) << args << "\n" << o.err;
    }
}

TEST_F(ReleaseCommandTest, APackageOnTheServerNeverChangesAndChangedBytesFailTheCheck)
{
    const fs::path dir = package("pkg", std::string(4000, '\x21'));
    ASSERT_EQ(release(as("desk"), publish(dir, "--group line3")).exitStatus, 0);
    // Neither the desk nor the owner can change a published package.
    EXPECT_NE(runAs(as("desk"), "UPDATE vlx730.releases SET image = 'x'").find("permission denied"), std::string::npos);
    EXPECT_NE(sql("UPDATE vlx730.releases SET image = 'x'").find("does not change"), std::string::npos);

    const auto keys = vlxtrust::loadTrustedKeys({s_keys->path() / "trusted"});
    std::string error;
    auto station = ReleaseServer::connect(as("line3"), 5000, error);
    ASSERT_TRUE(station) << error;
    const auto stored = station->fetch(1, 5000, error);
    ASSERT_TRUE(stored && *stored) << error;
    EXPECT_TRUE(verifyRelease(**stored, keys).accepted);

    // Someone with the database's own rights changes bytes behind the server's back: every
    // kind of change fails the station's own check.
    struct Tamper {
        const char* what;
        const char* change;
        vlxtrust::Refusal refusal;
    };
    const Tamper tampers[] = {
        {"image", "image = overlay(image placing '\\x00'::bytea from 100)", vlxtrust::Refusal::ManifestMismatch},
        {"image and its digest column", "image = image || '\\x00'::bytea, image_sha256 = encode(sha256(image || '\\x00'::bytea), 'hex')",
         vlxtrust::Refusal::ManifestMismatch},
        {"manifest", "sums = overlay(sums placing '0'::bytea from 1)", vlxtrust::Refusal::SignatureInvalid},
        {"signature", "sums_signature = convert_to(replace(convert_from(sums_signature, 'UTF8'), 'VLX730NA', 'VLX731NA'), 'UTF8')",
         vlxtrust::Refusal::SignatureInvalid},
    };
    ASSERT_EQ(sql("CREATE TABLE public.published AS SELECT image, sums, sums_signature, image_sha256 FROM vlx730.releases"), "");
    const auto behindTheServersBack = [&](const std::string& change) {
        return sql("BEGIN; ALTER TABLE vlx730.releases DISABLE TRIGGER releases_stamp; " + change +
                   "; ALTER TABLE vlx730.releases ENABLE TRIGGER releases_stamp; COMMIT");
    };
    for (const Tamper& t : tampers) {
        ASSERT_EQ(behindTheServersBack(std::string("UPDATE vlx730.releases SET ") + t.change), "") << t.what;
        const auto changed = station->fetch(1, 5000, error);
        ASSERT_TRUE(changed && *changed) << error;
        const auto verdict = verifyRelease(**changed, keys);
        EXPECT_FALSE(verdict.accepted) << t.what;
        EXPECT_EQ(verdict.refusal, t.refusal) << t.what << ": " << verdict.message;
        ASSERT_EQ(behindTheServersBack("UPDATE vlx730.releases r SET image = p.image, sums = p.sums,"
                                       " sums_signature = p.sums_signature, image_sha256 = p.image_sha256"
                                       " FROM public.published p"),
                  "");
    }
    const auto restored = station->fetch(1, 5000, error);
    ASSERT_TRUE(restored && *restored) << error;
    EXPECT_TRUE(verifyRelease(**restored, keys).accepted);
}

TEST_F(ReleaseCommandTest, TheServerPausesAReleaseAtItsFailureThreshold)
{
    const fs::path dir = package("pkg", std::string(3000, '\x33'));
    ASSERT_EQ(release(as("desk"), publish(dir, "--group line3,line4 --pause-at 50%/4")).exitStatus, 0);
    Listener listener(m_admin);
    // Runs reported by two stations, each with its own role, naming the release whose image
    // they sent; a run still going counts for nothing, a refusal is no run.
    const auto report = [&](const char* station, const char* outcome) { return reportRun(station, outcome); };
    struct Report {
        const char* station;
        const char* outcome;
        const char* stateAfter;
    };
    const Report reports[] = {
        {"line3", "not-confirmed", "released"}, {"line4", "aborted", "released"},   // 2 of 2, below 4 runs
        {"line3", "running", "released"},       {"line4", "refused", "released"},
        {"line3", "confirmed", "released"},     {"line4", "confirmed", "paused"},   // 2 of 4 failed: 50 %
    };
    for (const Report& r : reports) {
        ASSERT_EQ(report(r.station, r.outcome), "rows 1");
        EXPECT_EQ(stateOf(1), r.stateAfter) << r.station << " " << r.outcome;
    }
    EXPECT_EQ(listener.received(), std::vector<std::string>{"1"});
    ASSERT_EQ(runAs(as("line3"), "UPDATE vlx730.stations SET release_id = 1"), "rows 1");
    // A station counts as following while it is connected, as a running station is.
    Listener line3(as("line3"));

    const Outcome list = release(as("desk"), "list --json");
    const auto r = listed(list.out);
    ASSERT_FALSE(r.empty()) << list.out << list.err;
    EXPECT_EQ(r.at("runs").get<double>(), 4);
    EXPECT_EQ(r.at("confirmed").get<double>(), 2);
    EXPECT_EQ(r.at("failed").get<double>(), 2);
    EXPECT_EQ(r.at("failure_rate").get<double>(), 0.5);
    EXPECT_EQ(r.at("stations").get<double>(), 1);
    EXPECT_EQ(r.at("state_reason").get<std::string>(),
              "paused by the server: 2 of 4 runs failed (threshold 50% of at least 4)");
    const Outcome text = release(as("desk"), "list");
    EXPECT_NE(text.out.find("paused"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("50.0%"), std::string::npos) << text.out;

    // Resumed by the desk, it stays released until a further failure passes the threshold.
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    ASSERT_EQ(report("line3", "confirmed"), "rows 1");
    EXPECT_EQ(stateOf(1), "released");   // 2 of 5
    ASSERT_EQ(report("line3", "interrupted"), "rows 1");
    EXPECT_EQ(stateOf(1), "paused");     // 3 of 6

    // Both pauses are in the log with their figures and no login (the server made them), and
    // so is the desk's resume between them.
    const Outcome log = release(as("desk"), "log --json");
    const auto lines = testsupport::splitLines(log.out);
    ASSERT_EQ(lines.size(), 4u) << log.out << log.err;
    const auto paused = testsupport::parseJsonObject(lines[1]);
    EXPECT_EQ(paused.at("change").get<std::string>(), "automatic-pause");
    EXPECT_TRUE(paused.at("login").is<picojson::null>());
    EXPECT_EQ(paused.at("runs").get<double>(), 4);
    EXPECT_EQ(paused.at("failures").get<double>(), 2);
    EXPECT_EQ(paused.at("pause_percent").get<double>(), 50);
    EXPECT_EQ(paused.at("pause_min_runs").get<double>(), 4);
    EXPECT_EQ(paused.at("reason").get<std::string>(), "paused by the server: 2 of 4 runs failed (threshold 50% of at least 4)");
    EXPECT_EQ(testsupport::parseJsonObject(lines[2]).at("change").get<std::string>(), "resume");
    EXPECT_EQ(testsupport::parseJsonObject(lines[2]).at("login").get<std::string>(), "desk");
    EXPECT_EQ(testsupport::parseJsonObject(lines[3]).at("runs").get<double>(), 6);
    EXPECT_NE(release(as("desk"), "log").out.find("the server"), std::string::npos);
}

// A station's forwarded record names the release whose image it sent; the server keeps that
// only for one of the station's group's releases whose image the run sent, and otherwise
// stamps the release the station follows, as for a record that names none.
TEST_F(ReleaseCommandTest, TheServerKeepsTheReleaseARecordNamesOnlyWhereTheStationMayClaimIt)
{
    ASSERT_EQ(release(as("desk"), publish(package("a", "for line 3"), "--group line3")).exitStatus, 0);
    ASSERT_EQ(release(as("desk"), publish(package("b", "for line 4"), "--group line4")).exitStatus, 0);
    ASSERT_EQ(release(as("desk"), publish(package("c", "line 3 again"), "--group line3")).exitStatus, 0);
    const std::string image1 = sql("SELECT image_sha256 FROM vlx730.releases WHERE id = 1");
    const std::string image2 = sql("SELECT image_sha256 FROM vlx730.releases WHERE id = 2");
    // The station follows release 3.
    ASSERT_EQ(runAs(as("line3"), "INSERT INTO vlx730.stations (host, station_group, release_id) VALUES ('h', 'line3', 3)"
                                 " ON CONFLICT (station_role) DO UPDATE SET release_id = 3"),
              "rows 1");
    const std::string image3 = sql("SELECT image_sha256 FROM vlx730.releases WHERE id = 3");
    struct Case {
        const char* what;
        std::optional<int64_t> named;
        std::string image;
        const char* kept;   // the server's release_id afterwards
    };
    const Case cases[] = {
        {"its group's release, its image", 1, image1, "1"},
        {"its group's release, another image", 1, image3, "3"},
        {"another group's release, its image", 2, image2, ""},
        {"a release that is not there", 99, image1, ""},
        {"none, the followed release's image", std::nullopt, image3, "3"},
    };
    std::string error;
    auto plant = PlantHistory::connect(as("line3"), 5000, error);
    ASSERT_TRUE(plant) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunRecord r;
        r.id = newRecordId();
        r.startedUtc = "2026-12-19T06:00:00.000Z";
        r.serial = "00012AB3";
        r.port = 1;
        r.controlVersion = "1.00";
        r.imageSize = 10;
        r.imageSha256 = c.image;
        r.status = 0;
        r.outcome = "confirmed";
        r.host = "bench-line3";
        r.releaseId = c.named;
        std::vector<PlantHistory::Rejection> rejected;
        ASSERT_TRUE(plant->store({r}, 5000, rejected, error)) << error;
        EXPECT_TRUE(rejected.empty());
        EXPECT_EQ(sql("SELECT coalesce(release_id::text, '') FROM vlx730.runs WHERE record_id = '" + r.id + "'"), c.kept);
    }
}

TEST_F(ReleaseCommandTest, EachRoleDoesOnlyItsOwnPart)
{
    ASSERT_EQ(release(as("desk"), publish(package("a", "for line 3"), "--group line3")).exitStatus, 0);
    ASSERT_EQ(release(as("desk"), publish(package("b", "for line 4"), "--group line4")).exitStatus, 0);

    struct Statement {
        const char* role;
        const char* sql;
        const char* answer;   // "rows N", or a part of the refusal
    };
    const Statement statements[] = {
        // A station reads the releases of its group, and no other.
        {"line3", "SELECT string_agg(id::text, ',') FROM vlx730.releases", "rows 1"},
        {"line4", "SELECT string_agg(id::text, ',') FROM vlx730.releases", "rows 2"},
        {"line3", "SELECT count(*) FROM vlx730.releases WHERE id = 2", "rows 0"},
        // It neither publishes nor changes a release.
        {"line3", "INSERT INTO vlx730.releases (product, version, control_name, control_file, image_name, image, sums,"
                  " sums_signature, image_sha256, station_groups) VALUES ('x', '1', 'c', '', 'i', '', '', '',"
                  " repeat('a', 64), '{line3}')",
         "permission denied"},
        {"line3", "UPDATE vlx730.releases SET state = 'paused'", "permission denied"},
        {"line3", "DELETE FROM vlx730.releases", "permission denied"},
        // Nor moves itself into another group, or registers a second time elsewhere.
        {"line3", "UPDATE vlx730.stations SET station_group = 'line4'", "permission denied"},
        {"line3", "INSERT INTO vlx730.stations (host, station_group) VALUES ('bench-9', 'line4')", "duplicate key"},
        {"line3", "SELECT count(*) FROM vlx730.stations", "rows 1"},
        // The desk changes states, never a package, and deletes nothing.
        {"desk", "UPDATE vlx730.releases SET sums = ''", "permission denied"},
        {"desk", "DELETE FROM vlx730.releases", "permission denied"},
        {"desk", "UPDATE vlx730.stations SET station_group = 'line4' WHERE station_role = 'line3'", "rows 1"},
        // Readers read.
        {"quality", "SELECT count(*) FROM vlx730.releases", "rows 2"},
        {"quality", "UPDATE vlx730.releases SET state = 'paused'", "permission denied"},
    };
    for (const Statement& s : statements) {
        const std::string answer = runAs(as(s.role), s.sql);
        EXPECT_NE(answer.find(s.answer), std::string::npos) << s.role << ": " << s.sql << "\n" << answer;
    }
    // Moved by the desk, line3 now reads line 4's release.
    EXPECT_EQ(runAs(as("line3"), "SELECT string_agg(id::text, ',') FROM vlx730.releases"), "rows 2");

    // The command as a station: refused, with the server's reason, and no password shown.
    for (const char* args : {"pause 1 --reason 'line stopped'", "withdraw 2 --reason 'line stopped'"}) {
        const Outcome o = release(as("line3"), args);
        EXPECT_EQ(o.exitStatus, 2) << args;
        EXPECT_NE(o.err.find("permission denied"), std::string::npos) << o.err;
    }
    const Outcome o = release(as("line3"), publish(package("c", "x"), "--group line3"));
    EXPECT_EQ(o.exitStatus, 2);
    EXPECT_NE(o.err.find("permission denied"), std::string::npos) << o.err;
    EXPECT_EQ((o.out + o.err).find("line3-pw"), std::string::npos) << o.out << o.err;
    EXPECT_NE(o.err.find("line3@127.0.0.1"), std::string::npos) << o.err;
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.releases"), "2");
}

// A station on the virtual unit, following group line3 as role line3 with the vendor key,
// interrupted after `seconds`. Its summary is the last line of `out`.
class ReleaseStationTest : public ReleaseCommandTest {
protected:
    Outcome station(int seconds, const std::string& more = "")
    {
        const fs::path err = m_scratch.path() / "station-stderr.txt";
        const std::string command =
            "XDG_STATE_HOME=" + quoted(m_scratch.path() / "state") + " XDG_CONFIG_HOME=" +
            quoted(m_scratch.path() / "config") + " VLX730_TIME_SCALE=100 " + VLX730_SIM_PATH +
            " --version 0.90 --version-after 1.00 --restart-down 100 -- timeout -s INT " + std::to_string(seconds) + " " +
            VLX730_UPDATE_PATH + " --station " + more + " --json --release-from-server --group line3 --trusted-keys " +
            quoted(s_keys->path() / "trusted") + " --history " + quoted(m_scratch.path() / "history.db") +
            " --history-server '" + as("line3") + "' </dev/null 2>" + quoted(err);
        const auto r = testsupport::runCommand(command);
        return {r.exitStatus, r.output, testsupport::readFile(err.string())};
    }
    static double summary(const Outcome& o, const char* field)
    {
        const auto json = testsupport::lastJsonLine(o.out);
        const auto it = json.find(field);
        return it != json.end() && it->second.is<double>() ? it->second.get<double>() : -1;
    }
    fs::path cached(int id) const { return m_scratch.path() / "state" / "vlx730" / "releases" / ("release-" + std::to_string(id)); }
};

// Publishing while the station waits switches it on the notification; a pause stops it; a
// release whose bytes were changed in the database is refused with nothing sent, and once it
// is withdrawn the station goes on with the release it had; with the server down the station
// goes on with its cached release; a gang station follows the same release.
TEST_F(ReleaseStationTest, FollowsPublishPauseTamperingAndAServerThatIsDown)
{
    const std::string imageA(9000, '\x42');
    // Waiting with no release: the publish reaches it by LISTEN, and its unit is updated. The
    // desk publishes once the station has said it waits and its follower, listening already,
    // has found no release.
    std::thread desk([&] {
        const fs::path err = m_scratch.path() / "station-stderr.txt";
        EXPECT_TRUE(testsupport::fileGainsText(err, "waiting for a release for group line3"));
        EXPECT_TRUE(testsupport::fileGainsText(err, "the server has no release for group line3"));
        EXPECT_EQ(release(as("desk"), publish(package("a", imageA), "--group line3")).exitStatus, 0);
    });
    const Outcome first = station(8);
    desk.join();
    EXPECT_NE(first.err.find("waiting for a release for group line3"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("release 1 from the server: VLX730NA 1.00"), std::string::npos) << first.err;
    EXPECT_EQ(summary(first, "confirmed"), 1) << first.out << first.err;
    // The run's JSON line names the release whose image it sent.
    EXPECT_NE(first.out.find("\"release\":1"), std::string::npos) << first.out;
    EXPECT_TRUE(fs::exists(cached(1) / "firm.bin"));
    // The server stamped the release on the station's run; the desk sees it.
    EXPECT_EQ(sql("SELECT string_agg(release_id || ' ' || outcome, ',') FROM vlx730.runs"), "1 confirmed");
    EXPECT_EQ(sql("SELECT release_id FROM vlx730.stations WHERE station_role = 'line3'"), "1");

    // Paused: the station starts no unit, and says why.
    ASSERT_EQ(release(as("desk"), "pause 1 --reason 'line stopped'").exitStatus, 0);
    const Outcome paused = station(4);
    EXPECT_NE(paused.err.find("no new unit is started: release 1 is paused"), std::string::npos) << paused.err;
    EXPECT_EQ(summary(paused, "units"), 0) << paused.out;

    // A newer release whose image was changed in the database: refused, nothing sent, and the
    // cache keeps the last verified release.
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    ASSERT_EQ(release(as("desk"), publish(package("b", std::string(9000, '\x43')), "--group line3")).exitStatus, 0);
    ASSERT_EQ(sql("BEGIN; ALTER TABLE vlx730.releases DISABLE TRIGGER releases_stamp;"
                  " UPDATE vlx730.releases SET image = overlay(image placing '\\x00'::bytea from 10) WHERE id = 2;"
                  " ALTER TABLE vlx730.releases ENABLE TRIGGER releases_stamp; COMMIT"),
              "");
    const Outcome tampered = station(4);
    EXPECT_NE(tampered.err.find("release 2 on the server fails this station's check (manifest-mismatch"),
              std::string::npos)
        << tampered.err;
    EXPECT_EQ(summary(tampered, "units"), 0) << tampered.out;
    EXPECT_TRUE(fs::exists(cached(1)));
    EXPECT_FALSE(fs::exists(cached(2)));

    // Withdrawn before the station ever took it: the station goes on with release 1, which
    // stays released.
    ASSERT_EQ(release(as("desk"), "withdraw 2 --reason 'line stopped'").exitStatus, 0);
    const Outcome withdrawn = station(8);
    EXPECT_EQ(summary(withdrawn, "confirmed"), 1) << withdrawn.out << withdrawn.err;
    EXPECT_NE(withdrawn.out.find("\"release\":1"), std::string::npos) << withdrawn.out;
    EXPECT_TRUE(fs::exists(cached(1)));

    // Published again as release 3, taken and cached; then the server goes down and the
    // station updates its unit from the cache.
    ASSERT_EQ(release(as("desk"), publish(m_scratch.path() / "a", "--group line3")).exitStatus, 0);
    const Outcome third = station(8);
    EXPECT_EQ(summary(third, "confirmed"), 1) << third.out << third.err;
    EXPECT_TRUE(fs::exists(cached(3)));
    s_cluster->stop();
    const Outcome offline = station(8);
    std::string error;
    EXPECT_TRUE(s_cluster->resume(error)) << error;
    EXPECT_NE(offline.err.find("release 3 from the cache"), std::string::npos) << offline.err;
    EXPECT_EQ(summary(offline, "confirmed"), 1) << offline.out << offline.err;

    // A gang station hands its workers the release's folder and its checked image, sealed.
    const Outcome gang = station(8, "--gang 2");
    EXPECT_EQ(summary(gang, "confirmed"), 1) << gang.out << gang.err;
    // Its run, release 3's first one, and the one made while the server was down (forwarded
    // now, and stamped as the station's release, whose image it sent).
    EXPECT_EQ(sql("SELECT count(*) FROM vlx730.runs WHERE release_id = 3 AND outcome = 'confirmed'"), "3") << gang.err;

    // The local history keeps each run's release itself, the gang worker's and the one made
    // while the server was down included.
    bool missing = false;
    auto local = RunHistory::openExisting((m_scratch.path() / "history.db").string(), missing, error);
    ASSERT_TRUE(local) << error;
    const auto records = local->list("", "", error);
    ASSERT_TRUE(records) << error;
    std::string releases;
    for (const auto& r : *records)
        if (r.outcome == "confirmed") releases += (r.releaseId ? std::to_string(*r.releaseId) : "-") + " ";
    EXPECT_EQ(releases, "1 1 3 3 3 ");
}

// The texts of a release come from the vendor's control file and from the desk, which may
// write a paused release's reason itself: the desk's listing and a following station show
// them escaped, each on its line; --json keeps them exactly.
TEST_F(ReleaseStationTest, AReleasesTextsReachTheTerminalEscaped)
{
    const std::string title = "VLX\x1b]0;owned\x07";
    const std::string reason = "recalled\x1b[2J\r\nrelease 1 is released\xc2\x9b" "1m";
    const std::string shownReason = "recalled\\x1b[2J\\x0d\\x0arelease 1 is released\\u009b1m";
    const Outcome published = release(as("desk"), publish(package("a", std::string(9000, '\x42'), "vendor", title),
                                                          "--group line3"));
    ASSERT_EQ(published.exitStatus, 0) << published.err;
    EXPECT_NE(published.out.find("release 1: VLX\\x1b]0;owned\\x07 1.00 for line3"), std::string::npos)
        << published.out;
    ASSERT_EQ(runAs(as("desk"), "UPDATE vlx730.releases SET state = 'paused', state_reason = '" + reason + "'"),
              "rows 1");

    const auto inert = [](const std::string& text) {
        for (const auto& line : testsupport::splitLines(text))
            if (vlx::shownText(line) != line) return false;
        return true;
    };
    const Outcome list = release(as("quality"), "list");
    ASSERT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_TRUE(inert(list.out)) << list.out;
    const auto lines = testsupport::splitLines(list.out);
    ASSERT_EQ(lines.size(), 3u) << list.out;   // the header, the release, its reason
    EXPECT_NE(lines[1].find("VLX\\x1b]0;owned\\x07"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "       " + shownReason);
    const auto json = listed(release(as("quality"), "list --json").out);
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.at("state_reason").get<std::string>(), reason);
    EXPECT_EQ(json.at("product").get<std::string>(), title);

    const Outcome paused = station(4);
    EXPECT_TRUE(inert(paused.err)) << paused.err;
    EXPECT_NE(paused.err.find("no new unit is started: release 1 is paused (" + shownReason + ")"), std::string::npos)
        << paused.err;
}

// A follower in this process (the station's part that talks to the server), as role line3.
TEST_F(ReleaseCommandTest, AFollowerTakesEveryChangeAndCatchesUpOnWhatItMissed)
{
    const ReleaseFollower::Settings settings = followerSettings();
    testsupport::SaidLines said;
    ReleaseFollower follower(settings, said.sink());
    follower.start();
    const auto standsAt = [&](ReleaseFollower::Standing::State state, int64_t id) {
        for (int i = 0; i < 1000; ++i) {
            const auto s = follower.standing();
            if (s.state == state && (id == 0 || s.releaseId == id)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    using State = ReleaseFollower::Standing::State;
    ASSERT_TRUE(standsAt(State::Stopped, 0)) << "no release yet";

    // A burst of publishes: notifications that arrive while it reads are not left behind.
    std::string error;
    auto desk = ReleaseServer::connect(as("desk"), 5000, error);
    ASSERT_TRUE(desk) << error;
    const auto files = readReleaseFolder(package("pkg", std::string(2000, '\x44')), error);
    ASSERT_TRUE(files) << error;
    ReleasePlan plan;
    plan.groups = {"line3"};
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(desk->publish(*files, plan, "", 5000, error)) << error;
    EXPECT_TRUE(standsAt(State::Ready, 5));
    EXPECT_TRUE(fs::exists(settings.cacheFolder / "release-5" / "firm.bin"));
    EXPECT_FALSE(fs::exists(settings.cacheFolder / "release-4"));
    EXPECT_EQ(sql("SELECT release_id FROM vlx730.stations WHERE station_role = 'line3'"), "5");

    const auto saidCount = [&](const std::string& text) { return said.countWith(text); };
    const auto cutOff = [&] {
        ASSERT_EQ(sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'line3'"), "1");
    };
    // A newer release paused before the station took it (cut off meanwhile): the station goes
    // on with the release it uses, which is still released.
    cutOff();
    ASSERT_TRUE(desk->publish(*files, plan, "", 5000, error)) << error;
    ASSERT_TRUE(desk->change(6, ReleaseAction::Pause, "", 5000, error)) << error;
    for (int i = 0; i < 500 && saidCount("answers again") < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(saidCount("answers again"), 1);
    EXPECT_TRUE(standsAt(State::Ready, 5));

    // Cut off, and paused before it is back: the notification is lost, the catch-up read on
    // reconnecting finds the pause.
    cutOff();
    ASSERT_TRUE(desk->change(5, ReleaseAction::Pause, "", 5000, error)) << error;
    EXPECT_TRUE(standsAt(State::Stopped, 0));
    EXPECT_TRUE(fs::exists(settings.cacheFolder / "release-5")) << "a pause keeps the cached copy";

    // A release for 0 % of the stations is not this station's; withdrawn, the cache goes.
    plan.percent = 0;
    ASSERT_TRUE(desk->publish(*files, plan, "", 5000, error)) << error;
    ASSERT_TRUE(desk->change(5, ReleaseAction::Withdraw, "", 5000, error)) << error;
    // The station already stood still for the pause: what shows the withdrawal is its line,
    // which comes after the cache is emptied.
    for (int i = 0; i < 500 && saidCount("release 5 is withdrawn") < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(standsAt(State::Stopped, 0));
    EXPECT_FALSE(fs::exists(settings.cacheFolder / "release-5"));
    const std::string all = said.all();
    EXPECT_NE(all.find("release 5 is paused"), std::string::npos) << all;
    EXPECT_NE(all.find("release 5 is withdrawn"), std::string::npos) << all;
    EXPECT_NE(all.find("answers again"), std::string::npos) << all;
}

// Paused and resumed, the release the station used is taken again from the server, but its
// cached files, which hold the same bytes, are left as they are: an image file the station
// watches is not replaced under it.
TEST_F(ReleaseCommandTest, AResumedReleaseLeavesItsCachedFilesAsTheyAre)
{
    const ReleaseFollower::Settings settings = followerSettings();
    ReleaseFollower follower(settings, [](const std::string&) {});
    follower.start();
    using State = ReleaseFollower::Standing::State;
    uint64_t generation = 0;
    const auto changedTo = [&](State state) {
        return testsupport::eventually([&] {
            const auto s = follower.standing();
            if (s.generation == generation || s.state != state) return false;
            generation = s.generation;
            return true;
        });
    };
    ASSERT_EQ(release(as("desk"), publish(package("a", std::string(3000, '\x45')), "--group line3")).exitStatus, 0);
    ASSERT_TRUE(changedTo(State::Ready));
    const fs::path image = settings.cacheFolder / "release-1" / "firm.bin";
    struct stat before {};
    ASSERT_EQ(::stat(image.c_str(), &before), 0);

    ASSERT_EQ(release(as("desk"), "pause 1 --reason 'line stopped'").exitStatus, 0);
    ASSERT_TRUE(changedTo(State::Stopped));
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    ASSERT_TRUE(changedTo(State::Ready));
    EXPECT_EQ(follower.standing().releaseId, 1);
    struct stat after {};
    ASSERT_EQ(::stat(image.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the cached image was written again";
}

TEST(HostShare, IsStableAndSpreadsHosts)
{
    EXPECT_EQ(hostShare("bench-line3"), hostShare("bench-line3"));
    int below50 = 0;
    for (int i = 0; i < 1000; ++i) {
        const int share = hostShare("station-" + std::to_string(i));
        ASSERT_GE(share, 0);
        ASSERT_LT(share, 100);
        below50 += share < 50;
    }
    // Half the hosts, give or take what chance allows for 1000 of them.
    EXPECT_GT(below50, 430);
    EXPECT_LT(below50, 570);
}

} // namespace

// The log as the desk reads it: one JSON object per row, oldest first.
std::vector<picojson::object> logged(const std::string& output)
{
    std::vector<picojson::object> rows;
    for (const auto& line : testsupport::splitLines(output)) rows.push_back(testsupport::parseJsonObject(line));
    return rows;
}

std::string textOf(const picojson::object& row, const char* field)
{
    const auto it = row.find(field);
    if (it == row.end()) return "(missing)";
    if (it->second.is<picojson::null>()) return "(null)";
    return it->second.is<std::string>() ? it->second.get<std::string>() : it->second.serialize();
}

// Every change of the desk is kept with its login, the role it took, the server's time and
// the reason given; pause and withdraw are refused without one.
TEST_F(ReleaseCommandTest, TheLogKeepsWhoAndWhyOfEveryChange)
{
    const std::string managerRole = as("desk") + " options=-crole=vlx730_release_manager";
    ASSERT_EQ(release(as("desk"), publish(package("a", "for line 3"), "--group line3 --reason 'first lot of 2027'"))
                  .exitStatus,
              0);
    struct Refused {
        std::string args;
        const char* says;
    };
    const Refused refused[] = {
        {"pause 1", "release pause needs --reason TEXT"},
        {"withdraw 1", "release withdraw needs --reason TEXT"},
        {"pause 1 --reason ' padded'", "--reason needs 1 to 200 printable characters"},
        {"pause 1 --reason 'two\nlines'", "--reason needs 1 to 200 printable characters"},
        {"pause 1 --reason " + std::string(201, 'x'), "--reason needs 1 to 200 printable characters"},
        {"list --reason why", "--reason belongs to the commands that change something"},
    };
    for (const Refused& r : refused) {
        const Outcome o = release(as("desk"), r.args);
        EXPECT_EQ(o.exitStatus, 2) << r.args;
        EXPECT_NE(o.err.find(r.says), std::string::npos) << r.args << "\n" << o.err;
    }
    EXPECT_EQ(stateOf(1), "released");

    ASSERT_EQ(release(managerRole, "pause 1 --reason 'line 3 reports checksum errors'").exitStatus, 0);
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    const Outcome moved = release(as("desk"), "move line3 line4 --reason 'line 3 rebuilt as line 4'");
    ASSERT_EQ(moved.exitStatus, 0) << moved.err;
    EXPECT_NE(moved.out.find("station line3: group line4 (was line3)"), std::string::npos) << moved.out;
    EXPECT_EQ(sql("SELECT station_group FROM vlx730.stations WHERE station_role = 'line3'"), "line4");
    EXPECT_NE(release(as("desk"), "move line9 line4").err.find("there is no station line9"), std::string::npos);
    // A share changed by hand is kept as well, the reason set as the command sets it.
    ASSERT_EQ(runAs(as("desk"), "SET ROLE vlx730_release_manager; SET vlx730.reason = 'half first';"
                                " UPDATE vlx730.releases SET percent = 50, station_groups = '{line3,line4}'"),
              "rows 1");
    ASSERT_EQ(release(as("desk"), "withdraw 1 --reason 'replaced by 1.01'").exitStatus, 0);

    const Outcome log = release(as("desk"), "log --json");
    ASSERT_EQ(log.exitStatus, 0) << log.err;
    const auto rows = logged(log.out);
    struct Expected {
        const char* change;
        const char* release;
        const char* state;
        const char* login;
        const char* actingRole;
        const char* reason;
    };
    const Expected expected[] = {
        {"publish", "1", "released", "desk", "(null)", "first lot of 2027"},
        {"pause", "1", "paused", "desk", "vlx730_release_manager", "line 3 reports checksum errors"},
        {"resume", "1", "released", "desk", "(null)", "(null)"},
        {"move", "(null)", "(null)", "desk", "(null)", "line 3 rebuilt as line 4"},
        {"share", "1", "released", "desk", "vlx730_release_manager", "half first"},
        {"withdraw", "1", "withdrawn", "desk", "(null)", "replaced by 1.01"},
    };
    ASSERT_EQ(rows.size(), std::size(expected)) << log.out;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(expected[i].change);
        EXPECT_EQ(textOf(rows[i], "change"), expected[i].change);
        EXPECT_EQ(textOf(rows[i], "release"), expected[i].release);
        EXPECT_EQ(textOf(rows[i], "state"), expected[i].state);
        EXPECT_EQ(textOf(rows[i], "login"), expected[i].login);
        EXPECT_EQ(textOf(rows[i], "acting_role"), expected[i].actingRole);
        EXPECT_EQ(textOf(rows[i], "reason"), expected[i].reason);
    }
    EXPECT_EQ(textOf(rows[0], "groups"), R"(["line3"])");
    EXPECT_EQ(textOf(rows[3], "station") + " " + textOf(rows[3], "from_group") + " " + textOf(rows[3], "to_group"),
              "line3 line3 line4");
    EXPECT_EQ(textOf(rows[4], "percent"), "50");
    // The server's clock, in order.
    EXPECT_EQ(sql("SELECT bool_and(logged_utc <= now() AND logged_utc > now() - interval '1 minute')"
                  " FROM vlx730.release_log"),
              "t");
    EXPECT_LE(textOf(rows.front(), "logged"), textOf(rows.back(), "logged"));

    // One release's rows only, and the same as text for people; readers read it too.
    EXPECT_EQ(logged(release(as("quality"), "log 1 --json").out).size(), std::size(expected) - 1);
    const Outcome text = release(as("desk"), "log");
    EXPECT_NE(text.out.find("desk as vlx730_release_manager"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("station line3: line3 -> line4"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("replaced by 1.01"), std::string::npos) << text.out;
}

// No login writes the log, whatever role it takes: not the desk, a station, a reader, nor the
// tables' owner.
TEST_F(ReleaseCommandTest, NoLoginWritesTheLog)
{
    ASSERT_EQ(release(as("desk"), publish(package("a", "for line 3"), "--group line3")).exitStatus, 0);
    const std::string before = sql("SELECT count(*) FROM vlx730.release_log");
    ASSERT_EQ(before, "1");
    const std::vector<std::pair<std::string, std::string>> logins = {
        {as("desk"), ""},
        {as("desk"), "SET ROLE vlx730_release_manager; "},
        {as("line3"), ""},
        {as("line3"), "SET ROLE vlx730_station; "},
        {as("quality"), "SET ROLE vlx730_reader; "},
        {m_admin, ""},
    };
    const char* const statements[] = {
        "INSERT INTO vlx730.release_log (release_id, change, login) VALUES (1, 'withdraw', 'someone')",
        "UPDATE vlx730.release_log SET reason = 'rewritten'",
        "DELETE FROM vlx730.release_log",
        "TRUNCATE vlx730.release_log",
    };
    for (const auto& [login, setRole] : logins)
        for (const char* statement : statements) {
            const std::string answer = runAs(login, setRole + statement);
            EXPECT_EQ(answer.rfind("refused", 0), 0u) << login << ": " << setRole << statement << "\n" << answer;
        }
    EXPECT_EQ(sql("SELECT count(*) || ' ' || coalesce(max(reason), '-') FROM vlx730.release_log"), before + " -");
}

// `show` lists the stations of a release's groups with the release each follows and its runs
// of this one; a station that exited follows nothing any more, in `show` as in `list`.
TEST_F(ReleaseCommandTest, ShowCountsOnlyTheStationsThatAreStillThere)
{
    ASSERT_EQ(release(as("desk"), publish(package("pkg", std::string(3000, '\x33')), "--group line3,line4")).exitStatus, 0);
    auto follower = std::make_unique<ReleaseFollower>(followerSettings(), [](const std::string&) {});
    follower->start();
    ASSERT_TRUE(testsupport::eventually([&] { return follower->standing().releaseId == 1; }));
    for (const char* outcome : {"confirmed", "not-confirmed", "confirmed"}) ASSERT_EQ(reportRun("line3", outcome), "rows 1");
    ASSERT_EQ(reportRun("line4", "aborted"), "rows 1");

    const auto shown = [&] {
        const Outcome o = release(as("desk"), "show 1 --json");
        EXPECT_EQ(o.exitStatus, 0) << o.err;
        return listed(o.out);
    };
    const auto stationsOf = [](const picojson::object& release) {
        std::string out;
        for (const auto& s : release.at("group_stations").get<picojson::array>()) {
            const auto& row = s.get<picojson::object>();
            out += textOf(row, "station") + " follows " + textOf(row, "follows") + " connected " +
                   textOf(row, "connected") + " runs " + textOf(row, "runs") + " failed " + textOf(row, "failed") + "\n";
        }
        return out;
    };
    const auto running = shown();
    ASSERT_FALSE(running.empty());
    EXPECT_EQ(running.at("stations").get<double>(), 1);
    EXPECT_EQ(stationsOf(running), "line3 follows 1 connected true runs 3 failed 1\n"
                                   "line4 follows (null) connected false runs 1 failed 1\n");
    const Outcome text = release(as("desk"), "show 1");
    EXPECT_NE(text.out.find("release 1: VLX730NA 1.00, released, for line3,line4 (100%); 4 runs, 2 failed (50.0%)"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("connected"), std::string::npos) << text.out;

    // The station ends, and writes nothing to its row as it goes (a killed one could not):
    // the row still names the release, and yet the station follows it no longer.
    follower.reset();
    ASSERT_TRUE(testsupport::eventually([&] { return listed(release(as("desk"), "list --json").out).at("stations").get<double>() == 0; }));
    EXPECT_EQ(sql("SELECT release_id FROM vlx730.stations WHERE station_role = 'line3'"), "1");
    EXPECT_EQ(stationsOf(shown()), "line3 follows 1 connected false runs 3 failed 1\n"
                                   "line4 follows (null) connected false runs 1 failed 1\n");
    EXPECT_NE(release(as("desk"), "show 9").err.find("there is no release 9"), std::string::npos);
}

// `watch` prints every change another session makes as it happens, the server's own pause
// with its figures too, and after a lost connection it catches up on what it missed.
TEST_F(ReleaseCommandTest, WatchPrintsEveryChangeAsItHappens)
{
    ASSERT_EQ(release(as("desk"), publish(package("pkg", std::string(3000, '\x33')), "--group line3 --pause-at 50%/2"))
                  .exitStatus,
              0);
    const fs::path out = m_scratch.path() / "watch.out";
    const fs::path err = m_scratch.path() / "watch.err";
    const auto started = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " release --server '" + as("desk") +
                                                 "' watch --json </dev/null >" + quoted(out) + " 2>" + quoted(err) +
                                                 " & echo $!");
    const pid_t watch = static_cast<pid_t>(std::atoi(started.output.c_str()));
    ASSERT_GT(watch, 0) << started.output;
    struct Stop {
        pid_t pid;
        ~Stop() { ::kill(pid, SIGTERM); }
    } stop{watch};
    ASSERT_TRUE(testsupport::fileGainsText(err, "watching")) << testsupport::readFile(err.string());

    ASSERT_EQ(release(as("desk"), "pause 1 --reason 'checksum errors on line 3'").exitStatus, 0);
    ASSERT_TRUE(testsupport::fileGainsText(out, "checksum errors on line 3")) << testsupport::readFile(out.string());
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    ASSERT_TRUE(testsupport::fileGainsText(out, "\"resume\""));

    // Cut off, it misses the server's pause as it happens and prints it once it is back.
    ASSERT_EQ(sql("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE usename = 'desk'"), "1");
    ASSERT_EQ(reportRun("line3", "aborted"), "rows 1");
    ASSERT_EQ(reportRun("line3", "confirmed"), "rows 1");
    ASSERT_TRUE(testsupport::fileGainsText(out, "automatic-pause")) << testsupport::readFile(err.string());
    EXPECT_NE(testsupport::readFile(err.string()).find("answers again"), std::string::npos);

    const auto lines = testsupport::splitLines(testsupport::readFile(out.string()));
    ASSERT_EQ(lines.size(), 3u) << "the publish before the watch began is not printed, nothing twice";
    const auto first = testsupport::parseJsonObject(lines[0]);
    EXPECT_EQ(textOf(first, "release") + " " + textOf(first, "change") + " " + textOf(first, "state") + " " +
                  textOf(first, "login"),
              "1 pause paused desk");
    const auto paused = testsupport::parseJsonObject(lines[2]);
    EXPECT_EQ(textOf(paused, "change") + " " + textOf(paused, "login") + " " + textOf(paused, "runs") + " " +
                  textOf(paused, "failures") + " " + textOf(paused, "pause_percent") + " " +
                  textOf(paused, "pause_min_runs"),
              "automatic-pause (null) 2 1 50 2");
}
