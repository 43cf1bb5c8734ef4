// The station window following a group's releases on a real PostgreSQL cluster the test
// starts on loopback, with virtual units on the umockdev bed: nothing is taken before a
// release is published; the published release's image reaches the unit and the header names
// it; a pause keeps the next unit waiting and the window says why until the release is
// resumed; a newer release is taken between units. And the command lines that cannot follow.
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "station/ImageDigest.h"
#include "tests/common/ClusterTest.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/ScratchFolder.h"
#include "tests/common/SignedPackages.h"
#include "tests/ui/QtTestSupport.h"
#include "ui/station/StationWindow.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using testsupport::MinisignKeys;

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class StationReleaseTest : public testsupport::ClusterTest {
protected:

    // A fresh database with the release tables, the roles file run, a release manager `desk`
    // and the station's role `line3`; the station's state and settings in the scratch folder.
    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        ASSERT_EQ(release(s_cluster->connection(m_database), "list").exitStatus, 0);
        ASSERT_EQ(s_cluster->sql(m_database, testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
        s_cluster->sql(m_database, "CREATE ROLE desk LOGIN PASSWORD 'desk-pw' IN ROLE vlx730_release_manager;"
                                   "CREATE ROLE line3 LOGIN PASSWORD 'line3-pw' IN ROLE vlx730_station;");
        m_keys.trustIn(m_trusted, {"old"});
        for (const auto& [name, value] : m_bed.childEnvironment()) ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("VLX730_TIME_SCALE", "100", 1);
        ::setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        m_opts.releaseFromServer = true;
        m_opts.group = "line3";
        m_opts.gang = 3;   // a slot for each unit's port
        m_opts.historyPath = (m_dir / "history.db").string();
        m_opts.historyServer = as("line3");
        m_opts.trustedKeysDir = m_trusted.string();
        m_opts.workerProgram = VLX730_UPDATE_PATH;
    }
    void TearDown() override
    {
        // The units' threads end first: the environment is not changed under a thread that reads it.
        m_bed.stop();
        for (const char* name : {"VLX730_TIME_SCALE", "XDG_STATE_HOME", "XDG_CONFIG_HOME"}) ::unsetenv(name);
    }

    std::string as(const std::string& role) const { return s_cluster->connection(m_database, role, role + "-pw"); }
    std::string sql(const std::string& text) const { return s_cluster->sql(m_database, text); }

    testsupport::CommandResult release(const std::string& connection, const std::string& args) const
    {
        return testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " release --server '" + connection + "' " + args +
                                       " </dev/null 2>&1");
    }
    // Publishes a package of `image`, signed by the trusted key, for group line3.
    void publish(const std::string& name, const std::vector<uint8_t>& image)
    {
        const fs::path dir = m_dir / name;
        fs::create_directories(dir);
        writeFile(dir / "UpDateMng.txt", "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        writeFile(dir / "firm.bin", std::string(image.begin(), image.end()));
        MinisignKeys::writeManifest(dir, "UpDateMng.txt firm.bin");
        m_keys.sign(dir, "old");
        const auto r = release(as("desk"), "publish --package " + quoted(dir) + " --group line3 --trusted-keys " +
                                               quoted(m_trusted));
        ASSERT_EQ(r.exitStatus, 0) << r.output;
    }

    vlxsim::Unit& addUnit(uint32_t serial)
    {
        return m_bed.addUnit(vlxsim::identityWith([&](vlxsim::UnitIdentity& u) {
                                 u.serial = serial;
                                 u.version = "0.90";
                                 u.versionAfterRestart = "1.00";
                             }),
                             vlxsim::knobsWith([](vlxsim::Knobs& k) {
                                 k.restartDownMs = 100;
                                 k.replyLatencyMs = 5;
                             }));
    }

    // The records of the local history, oldest first.
    std::vector<RunRecord> records() const
    {
        std::string why;
        auto history = RunHistory::open(m_opts.historyPath, why);
        if (!history) return {};
        auto list = history->list("", "", why);
        if (!list) return {};
        return *list;
    }

    testsupport::ScratchFolder m_scratch{"vlx-station-release"};
    const fs::path m_dir = m_scratch.path();
    const fs::path m_trusted = m_dir / "trusted";
    const MinisignKeys m_keys;
    std::string m_database;
    vlxsim::TestBed m_bed;
    StationOptions m_opts;
};


TEST_F(StationReleaseTest, FollowsPublishPauseAndANewerReleaseBetweenUnits)
{
    vlxsim::Unit& first = addUnit(0x0D01);
    StationSession session(m_opts, readStationConfig());
    std::string error;
    ASSERT_TRUE(session.openHistory(error)) << error;
    ASSERT_TRUE(session.followReleases(error)) << error;
    StationWindow window(session, m_opts);
    bool ended = false;
    session.onEnded = [&] { ended = true; };
    window.show();
    const auto* title = window.findChild<QLabel*>(QStringLiteral("packageTitle"));
    const auto* releaseLabel = window.findChild<QLabel*>(QStringLiteral("release"));
    const auto* held = window.findChild<QLabel*>(QStringLiteral("releaseHeld"));
    const auto* change = window.findChild<QPushButton*>(QStringLiteral("changePackage"));
    const auto* notices = window.findChild<QListWidget*>(QStringLiteral("notices"));
    const auto noticed = [&](const char* part) {
        for (int i = 0; i < notices->count(); ++i)
            if (notices->item(i)->text().contains(QLatin1String(part))) return true;
        return false;
    };
    // The notices, for failure messages.
    const auto said = [&] {
        std::string all;
        for (int i = 0; i < notices->count(); ++i) all += notices->item(i)->text().toStdString() + "\n";
        return all;
    };
    const auto tileOf = [&](const char* serial, const char* state) {
        for (int slot = 1; slot <= m_opts.gang; ++slot) {
            const auto* w = window.findChild<QWidget*>(QStringLiteral("tile%1").arg(slot));
            if (w->property("serial").toString() == QLatin1String(serial) &&
                w->property("state").toString() == QLatin1String(state))
                return true;
        }
        return false;
    };

    // No release yet: the window waits for one, and a unit plugged meanwhile is not taken.
    EXPECT_EQ(title->text(), QStringLiteral("Waiting for a release for group line3"));
    EXPECT_FALSE(change->isEnabled());
    EXPECT_TRUE(change->toolTip().contains(QStringLiteral("server decides"))) << change->toolTip().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return held->isVisible(); }, 5000)) << "the server has no release for line3";
    EXPECT_FALSE(WaitUntil([&] { return first.counters().serialOpens > 0; }, 1500));

    // Published: the window starts with it and updates the unit with the release's image.
    const std::vector<uint8_t> imageA = vlxsim::patternImage(30'000);
    publish("a", imageA);
    ASSERT_TRUE(WaitUntil([&] { return tileOf("00000D01", "pass"); }, 30000)) << said();
    EXPECT_TRUE(title->text().contains(QStringLiteral("VLX730NA")) && title->text().contains(QStringLiteral("1.00")))
        << title->text().toStdString();
    EXPECT_EQ(releaseLabel->text(), QStringLiteral("release 1"));
    EXPECT_EQ(releaseLabel->property("releaseId").toLongLong(), 1);
    const std::string shaA = digestOf(imageA)->sha256;
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("imageDigest"))->property("digest").toString().toStdString(), shaA);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("signer"))->text().toStdString(),
              "signed by release 1.0.0.3 (" + m_keys.keyId("old") + ")");
    EXPECT_FALSE(held->isVisible());
    EXPECT_FALSE(change->isEnabled()) << "the server decides, with no unit running too";
    ASSERT_TRUE(WaitUntil([&] { return records().size() == 1; }, 5000));
    EXPECT_EQ(records()[0].outcome, "confirmed");
    EXPECT_EQ(records()[0].imageSha256, shaA);
    EXPECT_EQ(records()[0].signerKeyId.value_or(""), m_keys.keyId("old"));

    // Paused: the banner says why, and a unit plugged in now is not started until the
    // release is resumed.
    ASSERT_EQ(release(as("desk"), "pause 1 --reason 'line stopped'").exitStatus, 0);
    ASSERT_TRUE(WaitUntil([&] { return held->isVisible(); }, 5000));
    EXPECT_TRUE(held->text().contains(QStringLiteral("release 1 is paused"))) << held->text().toStdString();
    vlxsim::Unit& second = addUnit(0x0D02);
    EXPECT_FALSE(WaitUntil([&] { return second.counters().serialOpens > 0; }, 2500));
    EXPECT_EQ(records().size(), 1u);
    ASSERT_EQ(release(as("desk"), "resume 1").exitStatus, 0);
    ASSERT_TRUE(WaitUntil([&] { return tileOf("00000D02", "pass"); }, 30000)) << said();
    EXPECT_FALSE(held->isVisible());

    // A newer release is taken for the next unit, and the header names it.
    const std::vector<uint8_t> imageB = vlxsim::patternImage(20'000);
    publish("b", imageB);
    ASSERT_TRUE(WaitUntil([&] { return noticed("release 2 from the server"); }, 5000)) << said();
    vlxsim::Unit& third = addUnit(0x0D03);
    ASSERT_TRUE(WaitUntil([&] { return tileOf("00000D03", "pass"); }, 30000)) << said();
    EXPECT_EQ(releaseLabel->text(), QStringLiteral("release 2"));
    const auto all = records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].imageSha256, shaA);
    EXPECT_EQ(all[2].serial, "00000D03");
    EXPECT_EQ(all[2].imageSha256, digestOf(imageB)->sha256);
    EXPECT_EQ(all[2].outcome, "confirmed");
    // Each worker was told the release whose image it sent, and its record keeps it.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(all[i].releaseId.value_or(0), i < 2 ? 1 : 2) << all[i].serial;
    // The server stamped each run with the release whose image it sent.
    EXPECT_TRUE(WaitUntil([&] { return sql("SELECT string_agg(release_id::text, ',' ORDER BY started_utc) FROM vlx730.runs") == "1,1,2"; },
                          10000))
        << sql("SELECT string_agg(release_id::text, ',' ORDER BY started_utc) FROM vlx730.runs");

    session.interrupt(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 10000));
    EXPECT_EQ(session.exitStatus(), 0);
    (void)third;
}

// The program refuses to start, exit 2, when it cannot follow the server: what is missing
// is named, in either language. The history is the scratch folder's default one: a server
// named beside --no-history is refused before anything else.
TEST(StationReleaseOptions, RefusesToStartWhenItCannotFollow)
{
    testsupport::ScratchFolder scratch("vlx-station-release-options");
    const fs::path dir = scratch.path();
    const MinisignKeys keys;
    keys.trustIn(dir / "trusted", {"old"});
    keys.trustIn(dir / "no-keys", {});
    fs::create_directories(dir / "pkg");
    fs::create_directories(dir / "conf-yes" / "vlx730");
    writeFile(dir / "conf-yes" / "vlx730" / "station.conf", "release-from-server = yes\n");
    const std::string server = "--history-server 'postgresql://line3@127.0.0.1:1/plant'";
    const std::string trusted = " --trusted-keys " + quoted(dir / "trusted");
    const struct Case {
        const char* what;
        std::string config;   // XDG_CONFIG_HOME's folder name
        std::string args;
        const char* named;    // what the refusal names
    } cases[] = {
        {"no group", "none", "--release-from-server " + server + trusted, "--group"},
        {"no group in station.conf either", "conf-yes", server + trusted, "--group"},
        {"no server", "none", "--release-from-server --group line3 --history-server ''" + trusted, "--history-server"},
        {"key folder missing", "none", "--release-from-server --group line3 " + server + " --trusted-keys " +
                                           quoted(dir / "no-such-folder"), "no-such-folder"},
        {"no key trusted", "none", "--release-from-server --group line3 " + server + " --trusted-keys " +
                                       quoted(dir / "no-keys"), "--trusted-keys DIR"},
        {"a package too", "none", "--release-from-server --group line3 --package " + quoted(dir / "pkg"), "--package"},
        {"a package and station.conf", "conf-yes", "--group line3 --package " + quoted(dir / "pkg") + trusted,
         "release-from-server = yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = testsupport::runCommand("XDG_CONFIG_HOME=" + quoted(dir / c.config) + " XDG_STATE_HOME=" +
                                               quoted(dir / "state") + " QT_QPA_PLATFORM=offscreen timeout 30 " +
                                               VLX730_STATION_PATH + " " + c.args + " 2>&1 </dev/null");
        EXPECT_EQ(r.exitStatus, 2) << r.output;
        EXPECT_NE(r.output.find(c.named), std::string::npos) << r.output;
    }
}

} // namespace
