// `vlx730-update plant` against a real PostgreSQL cluster started by the test: a fresh server
// set up in one command by the owner of its database (then a station made by add-station
// writes a record and a desk made by add-desk publishes), set up again with nothing changed,
// an older server migrated, a login that is not the owner refused with nothing applied, the
// check on a right and on a wrong server, and names that must never reach SQL as they are.
#include "station/PlantConnection.h"
#include "station/PlantHistory.h"
#include "station/RunRecord.h"
#include "station/sql/PlantMigrations.h"
#include "station/sql/ReleaseMigrations.h"
#include "tests/common/ClusterTest.h"
#include "tests/common/ProcessTestSupport.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ScratchFolder;

namespace {

struct Outcome {
    int exitStatus = -1;
    std::string out;
    std::string err;
    std::string all() const { return out + err; }
};

// A word for the shell, whatever it holds.
std::string quoted(const fs::path& path)
{
    std::string out = "'";
    for (const char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The value after "label" on its line of `text`, up to the line's end.
std::string after(const std::string& text, const std::string& label)
{
    std::smatch m;
    const std::regex line(std::regex_replace(label, std::regex(R"([()/.])"), R"(\$&)") + "(.*)");
    return std::regex_search(text, m, line) ? m.str(1) : std::string();
}

class PlantSetupTest : public testsupport::ClusterTest {
protected:
    // A fresh database owned by a login of its own with CREATEROLE, as a plant makes it.
    void SetUp() override
    {
        ClusterTest::SetUp();
        if (noCluster()) return;
        m_database = s_cluster->createDatabase();
        m_owner = "owner_" + m_database;
        ASSERT_EQ(admin("CREATE ROLE " + m_owner + " LOGIN CREATEROLE PASSWORD '" + m_owner + "-pw'"), "");
        ASSERT_EQ(admin("ALTER DATABASE " + m_database + " OWNER TO " + m_owner), "");
        ASSERT_EQ(admin("ALTER SCHEMA public OWNER TO " + m_owner), "");
    }

    std::string admin(const std::string& text) { return s_cluster->sql(m_database, text); }
    std::string as(const std::string& role) const { return s_cluster->connection(m_database, role, role + "-pw"); }
    std::string owner() const { return as(m_owner); }
    // A role name of this test's own: the cluster's roles are shared by every database.
    std::string name(const std::string& base) const { return base + "_" + m_database; }

    Outcome plant(const std::string& args)
    {
        const fs::path err = m_scratch.path() / "stderr.txt";
        const auto r = testsupport::runCommand(std::string(VLX730_UPDATE_PATH) + " plant " + args + " </dev/null 2>" +
                                               quoted(err));
        return {r.exitStatus, r.output, testsupport::readFile(err.string())};
    }
    Outcome setUp(const std::string& connection) { return plant("setup --server '" + connection + "'"); }
    Outcome check(const std::string& connection) { return plant("check --server '" + connection + "'"); }

    // Every right (of tables and columns, in any order), policy and version the server holds,
    // to show that a refusal changed nothing.
    std::string snapshot()
    {
        return admin("SELECT coalesce((SELECT string_agg(x, '|' ORDER BY x) FROM ("
                     " SELECT c.relname || ' ' || t.attname || ' ' || a.grantee::regrole || ' ' || a.privilege_type AS x"
                     "  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace JOIN pg_attribute t"
                     "  ON t.attrelid = c.oid CROSS JOIN LATERAL aclexplode(t.attacl) a WHERE n.nspname = 'vlx730'"
                     " UNION ALL SELECT c.relname || ' ' || a.grantee::regrole || ' ' || a.privilege_type"
                     "  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"
                     "  CROSS JOIN LATERAL aclexplode(c.relacl) a WHERE n.nspname = 'vlx730'"
                     " UNION ALL SELECT policyname || coalesce(qual, '') || coalesce(with_check, '') FROM pg_policies"
                     "  WHERE schemaname = 'vlx730'"
                     " UNION ALL SELECT 'v' || version FROM vlx730.schema_version) s), 'none')");
    }

    ScratchFolder m_scratch{"vlx-plant"};
    std::string m_database;
    std::string m_owner;
};

// A package signed by a key of the scratch folder's, and the folder of the keys it trusts.
void signedPackage(const fs::path& dir, const fs::path& keys)
{
    fs::create_directories(dir);
    fs::create_directories(keys / "trusted");
    const auto run = [](const std::string& command) {
        ASSERT_EQ(std::system(("(" + command + ") >/dev/null 2>&1").c_str()), 0) << command;
    };
    run("minisign -G -W -p " + quoted(keys / "trusted" / "vendor.pub") + " -s " + quoted(keys / "vendor.key"));
    std::ofstream(dir / "UpDateMng.txt") << "#T# VLX730NA\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    std::ofstream(dir / "firm.bin", std::ios::binary) << std::string(5000, '\x33');
    run("cd " + quoted(dir) + " && sha256sum UpDateMng.txt firm.bin > SHA256SUMS");
    run("minisign -S -s " + quoted(keys / "vendor.key") + " -m " + quoted(dir / "SHA256SUMS") + " -t 'VLX730NA 1.00'");
}

TEST_F(PlantSetupTest, AFreshServerIsSetUpInOneCommandAndItsLoginsWork)
{
    if (noCluster()) return;
    const Outcome first = setUp(owner());
    ASSERT_EQ(first.exitStatus, 0) << first.all();
    const int history = static_cast<int>(std::size(vlx_sql::kPlantMigrations));
    const int releases = static_cast<int>(std::size(vlx_sql::kReleaseMigrations));
    EXPECT_TRUE(has(first.out, "history tables: created at version " + std::to_string(history))) << first.out;
    EXPECT_TRUE(has(first.out, "release tables: created at version " + std::to_string(releases))) << first.out;
    EXPECT_TRUE(has(first.out, "rights: ")) << first.out;
    EXPECT_FALSE(has(first.out, "nothing changed")) << first.out;

    // Again: everything is as it was left, and it says so.
    const std::string before = snapshot();
    const Outcome again = setUp(owner());
    ASSERT_EQ(again.exitStatus, 0) << again.all();
    EXPECT_EQ(snapshot(), before);
    for (const char* said : {"history tables: version", "release tables: version", "group roles: vlx730_station",
                             "rights: as this program gives them, left as they were", "nothing changed"})
        EXPECT_TRUE(has(again.out, said)) << said << "\n" << again.out;

    const std::string station = name("line3"), desk = name("desk"), reader = name("quality");
    const Outcome madeStation = plant("add-station " + station + " --group assembly --server '" + owner() + "'");
    ASSERT_EQ(madeStation.exitStatus, 0) << madeStation.all();
    const std::string password = after(madeStation.out, "password (shown this once, 142 bits from /dev/urandom): ");
    EXPECT_TRUE(std::regex_match(password, std::regex("[A-Za-z0-9]{24}"))) << madeStation.out;
    const std::string stationConnection = after(madeStation.out, "history-server = ");
    EXPECT_TRUE(has(stationConnection, "user=" + station + " password=" + password)) << madeStation.out;
    // The server got the password's verifier, never the password.
    EXPECT_EQ(admin("SELECT rolpassword LIKE 'SCRAM-SHA-256$%' FROM pg_authid WHERE rolname = '" + station + "'"), "t");

    // The station writes a record with every field a station sends, as its own.
    std::string error;
    auto server = PlantHistory::connect(stationConnection, 5000, error);
    ASSERT_TRUE(server) << error;
    std::vector<PlantHistory::Rejection> rejected;
    ASSERT_TRUE(server->store({testsupport::everyField()}, 5000, rejected, error)) << error;
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(admin("SELECT station_role FROM vlx730.runs"), station);
    EXPECT_EQ(admin("SELECT station_group FROM vlx730.stations WHERE station_role = '" + station + "'"), "assembly");

    // The desk publishes on the fresh server at its first command.
    const Outcome madeDesk = plant("add-desk " + desk + " --server '" + owner() + "'");
    ASSERT_EQ(madeDesk.exitStatus, 0) << madeDesk.all();
    const std::string deskConnection = after(madeDesk.out, "server: ");
    signedPackage(m_scratch.path() / "pkg", m_scratch.path() / "keys");
    const auto published = testsupport::runCommand(
        std::string(VLX730_UPDATE_PATH) + " release --server '" + deskConnection + "' publish --package " +
        quoted(m_scratch.path() / "pkg") + " --trusted-keys " + quoted(m_scratch.path() / "keys" / "trusted") +
        " --group assembly 2>&1");
    EXPECT_EQ(published.exitStatus, 0) << published.output;
    EXPECT_EQ(admin("SELECT created_by FROM vlx730.releases"), desk);

    // A reader with a certificate: no password, and what the server needs said.
    const Outcome madeReader = plant("add-reader " + reader + " --certificate --server '" + owner() + "'");
    ASSERT_EQ(madeReader.exitStatus, 0) << madeReader.all();
    EXPECT_TRUE(has(madeReader.out, "hostssl all " + reader + " 0.0.0.0/0 cert")) << madeReader.out;
    EXPECT_FALSE(has(madeReader.out, "password=")) << madeReader.out;
    EXPECT_EQ(admin("SELECT rolpassword IS NULL AND pg_has_role('" + reader + "', 'vlx730_reader', 'MEMBER')"
                    " FROM pg_authid WHERE rolname = '" + reader + "'"),
              "t");

    // The owner, the station and the desk all find the server as expected.
    for (const std::string& login : {owner(), stationConnection, deskConnection}) {
        const Outcome checked = check(login);
        EXPECT_EQ(checked.exitStatus, 0) << checked.all();
        EXPECT_FALSE(has(checked.out, "differs") || has(checked.out, "unchecked")) << checked.out;
    }
}

// The roles file gives psql users the same rights: run over a server set up here, it leaves
// every right and policy as it was, and the check stays clean.
TEST_F(PlantSetupTest, TheRolesFileGivesTheSameRights)
{
    if (noCluster()) return;
    ASSERT_EQ(setUp(owner()).exitStatus, 0);
    const std::string before = snapshot();
    ASSERT_EQ(admin(testsupport::readFile(VLX_PLANT_ROLES_SQL)), "");
    EXPECT_EQ(snapshot(), before);
    const Outcome checked = check(owner());
    EXPECT_EQ(checked.exitStatus, 0) << checked.all();
}

TEST_F(PlantSetupTest, AnOlderServerIsBroughtUpToDateKeepingItsRecords)
{
    if (noCluster()) return;
    // The tables of the versions before this program's, made by their owner.
    std::string older = "CREATE SCHEMA vlx730; CREATE TABLE vlx730.schema_version (version integer NOT NULL);"
                        " CREATE TABLE vlx730.release_schema_version (version integer NOT NULL);";
    const size_t history = std::size(vlx_sql::kPlantMigrations), releases = std::size(vlx_sql::kReleaseMigrations);
    for (size_t i = 0; i + 1 < history; ++i) older += std::string(vlx_sql::kPlantMigrations[i]) + ";";
    for (size_t i = 0; i + 1 < releases; ++i) older += std::string(vlx_sql::kReleaseMigrations[i]) + ";";
    older += "INSERT INTO vlx730.schema_version VALUES (" + std::to_string(history - 1) + ");"
             "INSERT INTO vlx730.release_schema_version VALUES (" + std::to_string(releases - 1) + ");"
             "INSERT INTO vlx730.runs (record_id, started_utc, duration_ms, serial, port, control_version,"
             " image_size, image_sha256, host, outcome, attempt) VALUES ('0871d8b4-77a1-43df-930b-9fdabea1373d',"
             " now(), 1, '00012AB3', 1, '1.00', 1, 'aa', 'bench-1', 'confirmed', 1)";
    ASSERT_EQ(testsupport::runAs(owner(), older).rfind("rows", 0), 0u);

    const Outcome old = check(owner());
    EXPECT_EQ(old.exitStatus, 6) << old.all();
    EXPECT_TRUE(has(old.out, "differs: history tables: version " + std::to_string(history - 1) +
                                 ", this program's is " + std::to_string(history)))
        << old.out;

    const Outcome migrated = setUp(owner());
    ASSERT_EQ(migrated.exitStatus, 0) << migrated.all();
    EXPECT_TRUE(has(migrated.out, "history tables: brought from version " + std::to_string(history - 1) + " to " +
                                      std::to_string(history)))
        << migrated.out;
    EXPECT_TRUE(has(migrated.out, "release tables: brought from version " + std::to_string(releases - 1) + " to " +
                                      std::to_string(releases)))
        << migrated.out;
    EXPECT_EQ(admin("SELECT serial FROM vlx730.runs"), "00012AB3");
    EXPECT_EQ(check(owner()).exitStatus, 0);
}

TEST_F(PlantSetupTest, ALoginThatIsNotTheOwnerIsRefusedAndNothingIsApplied)
{
    if (noCluster()) return;
    const std::string other = name("other");
    ASSERT_EQ(admin("CREATE ROLE " + other + " LOGIN CREATEROLE PASSWORD '" + other + "-pw'"), "");
    // On a fresh database it may not create the schema.
    const Outcome fresh = setUp(as(other));
    EXPECT_EQ(fresh.exitStatus, 2) << fresh.all();
    EXPECT_TRUE(has(fresh.err, other + " may not create the schema vlx730 in the database " + m_database)) << fresh.err;
    EXPECT_TRUE(has(fresh.err, "nothing was changed")) << fresh.err;
    EXPECT_EQ(admin("SELECT count(*) FROM pg_namespace WHERE nspname = 'vlx730'"), "0");

    // Once the owner has set it up, neither another login with CREATE on the database nor a
    // station changes anything of it, even where it differs.
    ASSERT_EQ(setUp(owner()).exitStatus, 0);
    ASSERT_EQ(admin("GRANT CREATE ON DATABASE " + m_database + " TO " + other), "");
    ASSERT_EQ(admin("REVOKE INSERT (lot) ON vlx730.runs FROM vlx730_station"), "");
    const Outcome made = plant("add-station " + name("line4") + " --group assembly --server '" + owner() + "'");
    ASSERT_EQ(made.exitStatus, 0) << made.all();
    const std::string before = snapshot();
    for (const std::string& login : {as(other), after(made.out, "history-server = ")}) {
        const Outcome refused = setUp(login);
        EXPECT_EQ(refused.exitStatus, 2) << refused.all();
        EXPECT_TRUE(has(refused.err, "is not the owner of the schema vlx730 (" + m_owner + " is)")) << refused.err;
        EXPECT_FALSE(has(refused.err, "-pw")) << "no password in the message: " << refused.err;
        EXPECT_EQ(snapshot(), before);
    }
    // Logins are made only by a login that may make roles.
    ASSERT_EQ(admin("ALTER ROLE " + m_owner + " NOCREATEROLE"), "");
    const Outcome noRoles = plant("add-reader " + name("quality") + " --server '" + owner() + "'");
    EXPECT_EQ(noRoles.exitStatus, 2) << noRoles.all();
    EXPECT_TRUE(has(noRoles.err, m_owner + " lacks CREATEROLE, which it needs to make logins")) << noRoles.err;
}

TEST_F(PlantSetupTest, TheCheckNamesEachDifferenceAndWhatItCouldNotSee)
{
    if (noCluster()) return;
    EXPECT_EQ(check(owner()).exitStatus, 6) << "a server never set up differs";
    ASSERT_EQ(setUp(owner()).exitStatus, 0);
    ASSERT_EQ(admin("REVOKE INSERT (lot) ON vlx730.runs FROM vlx730_station;"
                    " GRANT DELETE ON vlx730.runs TO vlx730_station;"
                    " DROP POLICY station_update ON vlx730.runs;"
                    " ALTER TABLE vlx730.stations DISABLE ROW LEVEL SECURITY"),
              "");
    const Outcome wrong = check(owner());
    EXPECT_EQ(wrong.exitStatus, 6) << wrong.all();
    for (const char* said : {"differs: missing: vlx730_station: INSERT (lot) on vlx730.runs",
                             "differs: unexpected: vlx730_station: DELETE on vlx730.runs",
                             "differs: missing: policy station_update on vlx730.runs: UPDATE to vlx730_station",
                             "differs: missing: row security on vlx730.stations", "ok: history tables: version"})
        EXPECT_TRUE(has(wrong.out, said)) << said << "\n" << wrong.out;

    // The set-up puts exactly those right, and says which.
    const Outcome fixed = setUp(owner());
    ASSERT_EQ(fixed.exitStatus, 0) << fixed.all();
    EXPECT_TRUE(has(fixed.out, "rights: 4 changes made")) << fixed.out;
    EXPECT_TRUE(has(fixed.out, "  given: vlx730_station: INSERT (lot) on vlx730.runs")) << fixed.out;
    EXPECT_TRUE(has(fixed.out, "  taken away: vlx730_station: DELETE on vlx730.runs")) << fixed.out;
    EXPECT_EQ(check(owner()).exitStatus, 0);

    // A login that may not read the tables' versions: no all-clear.
    const std::string stranger = name("stranger");
    ASSERT_EQ(admin("CREATE ROLE " + stranger + " LOGIN PASSWORD '" + stranger + "-pw'"), "");
    const Outcome blind = check(as(stranger));
    EXPECT_EQ(blind.exitStatus, 7) << blind.all();
    EXPECT_TRUE(has(blind.out, "unchecked: history tables: cannot read their version (ERROR: permission denied"))
        << blind.out;
    EXPECT_TRUE(has(blind.out, "ok: rights of the group roles")) << "the catalogs it may read: " << blind.out;
    EXPECT_TRUE(has(blind.out, "this is no all-clear")) << blind.out;

    // An old version, and a server that cannot be reached at all.
    ASSERT_EQ(admin("UPDATE vlx730.schema_version SET version = version - 1"), "");
    EXPECT_EQ(check(owner()).exitStatus, 6);
    const Outcome away = check("host=127.0.0.1 port=1 dbname=x user=y connect_timeout=2");
    EXPECT_EQ(away.exitStatus, 7) << away.all();
}

TEST_F(PlantSetupTest, LoginNamesAreCheckedAndQuoted)
{
    if (noCluster()) return;
    ASSERT_EQ(setUp(owner()).exitStatus, 0);
    const std::string roles = admin("SELECT count(*) FROM pg_roles");
    const char* const hostile[] = {
        "x\"; DROP ROLE postgres; --",
        "line3'; DROP TABLE vlx730.runs; --",
        "a b",
        "",
        "3line",
        "line$3",
        "l\xc3\xadnea",
        "pg_monitor2",
        "vlx730_station",
        "PUBLIC",
        "current_user",
        ".line",
    };
    for (const char* bad : hostile) {
        const Outcome refused = plant("add-reader " + quoted(bad) + " --server '" + owner() + "'");
        EXPECT_EQ(refused.exitStatus, 2) << bad << "\n" << refused.all();
        EXPECT_TRUE(has(refused.err, "a login's name") || has(refused.err, "reserved")) << bad << "\n" << refused.err;
        EXPECT_FALSE(has(refused.out, "password")) << bad;
    }
    const Outcome tooLong = plant("add-reader " + std::string(64, 'a') + " --server '" + owner() + "'");
    EXPECT_EQ(tooLong.exitStatus, 2) << tooLong.all();
    EXPECT_EQ(admin("SELECT count(*) FROM pg_roles"), roles);
    EXPECT_EQ(admin("SELECT count(*) FROM vlx730.runs"), "0");

    // Letters of both cases, '-' and '.': made exactly as written, which only quoting does.
    const std::string mixed = "Line-3.A_" + m_database;
    const Outcome made = plant("add-station " + mixed + " --group assembly --server '" + owner() + "'");
    ASSERT_EQ(made.exitStatus, 0) << made.all();
    EXPECT_EQ(admin("SELECT rolname FROM pg_roles WHERE rolname = '" + mixed + "'"), mixed);
    const Outcome twice = plant("add-station " + mixed + " --group assembly --server '" + owner() + "'");
    EXPECT_EQ(twice.exitStatus, 2);
    EXPECT_TRUE(has(twice.err, "exists already")) << twice.err;
}

} // namespace

namespace {

// The fields libpq reads out of a connection string.
std::map<std::string, std::string> fieldsOf(const std::string& connection)
{
    std::map<std::string, std::string> fields;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), nullptr);
    for (const PQconninfoOption* o = options; o && o->keyword; ++o)
        if (o->val) fields[o->keyword] = o->val;
    PQconninfoFree(options);
    return fields;
}

// A new login's connection string keeps every field of the owner's but its user and
// password, and libpq reads each value back whole, spaces, quotes and backslashes included.
TEST(PlantLoginConnection, KeepsTheServerAndReplacesTheLogin)
{
    struct Case {
        const char* owner;
        std::optional<std::string> password;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"postgresql://plant_owner:Owner-Secret-1@db.plant:5433/plant?sslmode=verify-full",
         "Abc123",
         {{"host", "db.plant"}, {"port", "5433"}, {"dbname", "plant"}, {"sslmode", "verify-full"}, {"user", "line3"},
          {"password", "Abc123"}}},
        {"host=db.plant dbname=plant user=plant_owner application_name='a b\\'c\\\\d'",
         std::nullopt,
         {{"host", "db.plant"}, {"dbname", "plant"}, {"application_name", "a b'c\\d"}, {"user", "line3"}}},
        {"postgresql://plant_owner@/plant", "x y'z", {{"dbname", "plant"}, {"user", "line3"}, {"password", "x y'z"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        const std::string made = connectionAs(c.owner, "line3", c.password);
        EXPECT_EQ(fieldsOf(made), c.expected) << made;
    }
    EXPECT_EQ(connectionAs("postgresql://a@b@c/d", "line3", std::nullopt), "") << "an unreadable one gives nothing";
}

} // namespace
