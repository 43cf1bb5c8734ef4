/*
 * Sets a plant's PostgreSQL server up, makes its logins and checks it, each over a connection
 * opened for that one command. Set-up and login creation run as one transaction: every refusal or
 * error before COMMIT goes through a local fail function that rolls back and reports the text with
 * secrets redacted. What is expected comes as text lines from the rights tables, what is held as
 * lines of the same form from the catalogs, and the sorted difference drives both the set-up's
 * changes and the check's findings. An empty optional means that a query failed, an empty string
 * or list that there is nothing to object to.
 */
#include "station/PlantSetup.h"

#include "station/PlantConnection.h"
#include "station/PlantHistory.h"
#include "station/PlantRights.h"
#include "station/ReleaseServer.h"
#include "station/ServerSchema.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>

namespace {

using Rows = std::vector<PlantConnection::Row>;

// SQLSTATEs of a role made at the same time by another session, and of one that exists.
constexpr char kUniqueViolation[] = "23505";
// Both states mean that the role is there by now, so the set-up carries on after either; any other
// state ends it.
constexpr char kDuplicateObject[] = "42710";

// One session's statements, each within the time given to the command.
class Session {
public:
    // Keeps a reference, not a copy, so the connection must outlive the session.
    Session(PlantConnection& server, int timeoutMs) : m_server(server), m_timeoutMs(timeoutMs) {}

    // Nothing means the statement failed and `error` says why; a statement that succeeds without
    // rows gives an empty list. `state`, when asked for, lets a caller tell an expected failure
    // from a real one.
    std::optional<Rows> rows(const std::string& sql, const PlantConnection::Params& params, std::string& error,
                             std::string* state = nullptr)
    {
        return m_server.query(sql, params, m_timeoutMs, error, state);
    }
    bool run(const std::string& sql, std::string& error) { return rows(sql, {}, error).has_value(); }
    // The first value of the first row, "" for NULL or no row.
    std::optional<std::string> value(const std::string& sql, const PlantConnection::Params& params, std::string& error)
    {
        // Three outcomes stay apart: nothing when the query failed, "" for no row or NULL,
        // otherwise the text. Callers therefore test the optional before they look at the value.
        const auto r = rows(sql, params, error);
        if (!r) return std::nullopt;
        return r->empty() || r->front().empty() ? std::string() : r->front().front().value_or("");
    }
    void rollback()
    {
        // The rollback's own error goes to a separate string because the caller's `error` still
        // holds the reason being reported. With the connection gone there is nothing to send: the
        // server drops an open transaction when its session ends.
        std::string ignored;
        if (m_server.connected()) rows("ROLLBACK", {}, ignored);
    }
    // Wraps this session for the migration code, which knows only callbacks. The lambdas capture
    // `this`, so the result may not be used after the session is gone; the migration's statements
    // run on the same connection and so in the caller's open transaction.
    ServerStatements statements()
    {
        ServerStatements s;
        s.run = [this](const std::string& sql, const std::vector<std::optional<std::string>>& params,
                       std::string* firstValue, std::string& why, std::string& state) {
            const auto r = rows(sql, params, why, &state);
            if (!r) return false;
            // When the statement gives no row, the caller's string is left as it was, so it has to
            // start with a value that means "none".
            if (firstValue && !r->empty() && !r->front().empty()) *firstValue = r->front().front().value_or("");
            return true;
        };
        s.connected = [this] { return m_server.connected(); };
        return s;
    }
    PlantConnection& server() { return m_server; }

private:
    PlantConnection& m_server;
    const int m_timeoutMs;
};

// One column as plain strings: NULL and a row too short for `index` both become "", so the result
// has as many entries as there were rows.
std::vector<std::string> column(const Rows& rows, size_t index = 0)
{
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(index < row.size() ? row[index].value_or("") : std::string());
    return out;
}

// The lines of `expected` the server lacks, and the ones it holds beyond them.
void compareLines(std::vector<std::string> expected, std::vector<std::string> held, std::vector<std::string>& missing,
                  std::vector<std::string>& unexpected)
{
    // set_difference needs both sides in the same order, hence the sorting, done on copies so the
    // callers' lists keep theirs. With a, b expected and b, c held, missing gets a and unexpected
    // gets c. Repeats count: a line held twice but expected once is unexpected once.
    std::sort(expected.begin(), expected.end());
    std::sort(held.begin(), held.end());
    std::set_difference(expected.begin(), expected.end(), held.begin(), held.end(), std::back_inserter(missing));
    std::set_difference(held.begin(), held.end(), expected.begin(), expected.end(), std::back_inserter(unexpected));
}

// How the group roles' rights, the policies and row-level security differ from this
// program's: "missing: ..." and "unexpected: ..." lines, one group each.
struct RightsDifferences {
    struct Part {
        explicit Part(const char* name) : what(name) {}
        const char* what;
        size_t expected = 0;
        std::optional<std::vector<std::string>> lines;   // none: could not be read
        std::string unreadable;
    };
    Part rights{"rights of the group roles"};
    Part policies{"row-level security policies"};
    Part rowSecurity{"row-level security"};

    // True when all three parts could be read. Ask this before taking an empty all() as agreement,
    // since all() skips the parts without lines.
    bool complete() const { return rights.lines && policies.lines && rowSecurity.lines; }
    std::vector<std::string> all() const
    {
        std::vector<std::string> out;
        for (const Part* p : {&rights, &policies, &rowSecurity})
            if (p->lines) out.insert(out.end(), p->lines->begin(), p->lines->end());
        return out;
    }
};

// Turns one comparison into a part. `error` is copied only when `held` is none, so each call has
// to follow its own query, before the next one reuses the string.
void readPart(RightsDifferences::Part& part, const std::vector<std::string>& expected,
              const std::optional<std::vector<std::string>>& held, const std::string& error)
{
    part.expected = expected.size();
    if (!held) {
        part.unreadable = error;
        return;
    }
    std::vector<std::string> missing, unexpected;
    compareLines(expected, *held, missing, unexpected);
    // Makes the list exist even when nothing differs: an empty list says the server agrees, no
    // list says it could not be read.
    part.lines.emplace();
    for (const auto& m : missing) part.lines->push_back("missing: " + m);
    for (const auto& u : unexpected) part.lines->push_back("unexpected: " + u);
}

// Read from the catalogs, which every login may read.
RightsDifferences rightsDifferences(Session& session)
{
    RightsDifferences d;
    std::string error;
    // The three queries share one error string and each is judged straight after it ran. A failure
    // in one still lets the others be tried, which gives the check a finding for each part.
    auto rights = session.rows(heldPlantRightsQuery(), {}, error);
    readPart(d.rights, expectedPlantRights(), rights ? std::optional(column(*rights)) : std::nullopt, error);

    auto policyRows = session.rows(heldPlantPoliciesQuery(), {}, error);
    std::optional<std::vector<std::string>> policies;
    if (policyRows) {
        policies.emplace();
        // Policy rows hold several columns, so each is first rendered to the line form of the
        // expected policies; comparing raw columns would trip over the server's own spelling of
        // the conditions.
        for (const auto& row : *policyRows) {
            std::vector<std::string> values;
            for (const auto& v : row) values.push_back(v.value_or(""));
            policies->push_back(heldPolicyLine(values));
        }
    }
    readPart(d.policies, expectedPlantPolicies(), policies, error);

    std::vector<std::string> guarded;
    // Built with the same prefix as the SELECT below, since the two are compared as whole strings.
    // A table of the schema with row security on that is not in the guarded list shows up as
    // unexpected.
    for (const auto& table : plantGuardedTables()) guarded.push_back("row security on vlx730." + table);
    auto secured = session.rows("SELECT 'row security on vlx730.' || c.relname FROM pg_class c JOIN pg_namespace n"
                                " ON n.oid = c.relnamespace WHERE n.nspname = 'vlx730' AND c.relrowsecurity",
                                {}, error);
    readPart(d.rowSecurity, guarded, secured ? std::optional(column(*secured)) : std::nullopt, error);
    return d;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Gives 'a', 'b' for an IN list. The names go in without escaping, so a group role's name may not
// contain a single quote.
std::string roleLiteralList()
{
    std::string out;
    for (const auto& role : plantGroupRoles()) out += (out.empty() ? "'" : ", '") + role + "'";
    return out;
}

// The group roles the server lacks.
std::optional<std::vector<std::string>> missingGroupRoles(Session& session, std::string& error)
{
    const auto held = session.rows("SELECT rolname FROM pg_roles WHERE rolname IN (" + roleLiteralList() + ")", {}, error);
    if (!held) return std::nullopt;
    std::vector<std::string> missing, unexpected;
    // The query asks only for the group roles' names, so nothing unexpected can come back and that
    // half is dropped.
    compareLines(plantGroupRoles(), column(*held), missing, unexpected);
    return missing;
}

// Why this login may not set the server up, empty when it may.
std::optional<std::string> setUpRefusal(Session& session, const std::vector<std::string>& missingRoles,
                                        std::string& error)
{
    // One row of five facts: login, database, schema owner, CREATE on the database, and whether
    // the login may make roles. The owner is NULL while the schema does not exist, and the two
    // tests below split on that: an existing schema must be the login's own, a new one needs
    // CREATE.
    const auto facts = session.rows(
        "SELECT current_user, current_database(),"
        " (SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'vlx730'),"
        " has_database_privilege(current_database(), 'CREATE'),"
        " (SELECT rolcreaterole OR rolsuper FROM pg_roles WHERE rolname = current_user)",
        {}, error);
    if (!facts || facts->empty()) return std::nullopt;
    const auto& f = facts->front();
    const std::string login = f[0].value_or(""), database = f[1].value_or("");
    if (f[2] && *f[2] != login)
        return login + " is not the owner of the schema vlx730 (" + *f[2] +
               " is); run plant setup with the owner's login";
    if (!f[2] && f[3].value_or("f") != "t")
        return login + " may not create the schema vlx730 in the database " + database +
               " (it needs CREATE on it: make it the database's owner)";
    // Owning the schema does not imply owning the tables in it, and altering a table or granting
    // on it needs the table's owner. Ordinary ('r') and partitioned ('p') tables are looked at,
    // and the first foreign one by name is reported.
    const auto others = session.rows("SELECT c.relname, pg_get_userbyid(c.relowner) FROM pg_class c JOIN pg_namespace n"
                                     " ON n.oid = c.relnamespace WHERE n.nspname = 'vlx730' AND c.relkind IN ('r', 'p')"
                                     " AND pg_get_userbyid(c.relowner) <> current_user ORDER BY 1",
                                     {}, error);
    if (!others) return std::nullopt;
    if (!others->empty())
        return "the table vlx730." + others->front()[0].value_or("") + " belongs to " + others->front()[1].value_or("") +
               ", not to " + login + "; run plant setup with the tables' owner's login";
    // Asked only when a role has to be made, so a later set-up with all the group roles present
    // works for an owner without CREATEROLE.
    if (!missingRoles.empty() && f[4].value_or("f") != "t")
        return login + " lacks CREATEROLE, which it needs to make the group roles " + joined(missingRoles) +
               " (a superuser gives it: ALTER ROLE " + login + " CREATEROLE)";
    return std::string();
}

// "created at version 6", "brought from version 4 to 6", "version 6, left as they were".
std::string tablesLine(const char* tables, int from, int to)
{
    // The order of the tests matters: equal versions are reported as untouched first, then 0,
    // which stands for tables without any recorded version, as created. From 4 to 6 falls through
    // to the last line.
    const std::string head = std::string(tables) + " tables: ";
    if (from == to) return head + "version " + std::to_string(to) + ", left as they were";
    if (from == 0) return head + "created at version " + std::to_string(to);
    return head + "brought from version " + std::to_string(from) + " to " + std::to_string(to);
}

// Reads the ladder's version table first, so the ladder's setUp statement has to run before this.
// `from` is the version found and `to` is filled in by the migration; the caller sees a change
// when they differ.
bool migrate(Session& session, const ServerLadder& ladder, int& from, int& to, std::string& error)
{
    std::string state;
    const ServerStatements statements = session.statements();
    std::string ignored;
    // The version as found, before the steps.
    if (!statements.run(std::string("SELECT coalesce(max(version), 0) FROM ") + ladder.versionTable, {}, &ignored,
                        error, state))
        return false;
    // coalesce makes an empty version table read as 0, which the callers take as new tables.
    from = std::atoi(ignored.c_str());
    return migrateServerTables(ladder, statements, to, error, state);
}

std::unique_ptr<PlantConnection> openServer(const std::string& connection, int timeoutMs, std::string& error)
{
    // The connection string is examined before any attempt to connect, so an unusable one is
    // explained in its own words and not as a connection failure.
    if (const std::string problem = connectionProblem(connection); !problem.empty()) {
        error = "the server is " + problem;
        return nullptr;
    }
    return PlantConnection::open(connection, timeoutMs, error);
}

std::string serverName(const std::string& connection)
{
    return "plant server " + describeServer(connection);
}

// A difference the set-up removed, in the words of what it did.
std::string asChange(const std::string& difference)
{
    // "missing: X" becomes "given: X" and "unexpected: X" becomes "taken away: X"; a line with
    // neither prefix is returned unchanged. rfind from position 0 tests the start of the text
    // only.
    for (const auto& [found, done] : {std::pair{"missing: ", "given: "}, std::pair{"unexpected: ", "taken away: "}})
        if (difference.rfind(found, 0) == 0) return done + difference.substr(std::string(found).size());
    return difference;
}

constexpr char kPasswordAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Less one for the terminating zero, which sizeof counts: 26 + 26 + 10 = 62 characters.
constexpr int kAlphabetSize = sizeof kPasswordAlphabet - 1;

} // namespace

std::optional<PlantSetupReport> setUpPlant(const std::string& connection, int timeoutMs, std::string& error)
{
    auto server = openServer(connection, timeoutMs, error);
    if (!server) return std::nullopt;
    Session session(*server, timeoutMs);
    const std::string where = serverName(connection);
    // The way out for failures once connected: it rolls back first, then builds the message. `why`
    // is often `error` itself, which works because the whole text is put together before it is
    // assigned.
    const auto fail = [&](const std::string& why) -> std::optional<PlantSetupReport> {
        session.rollback();
        error = redactSecrets(where + ": " + why + "; nothing was changed", connection);
        return std::nullopt;
    };
    // The lock comes with the BEGIN, ahead of the first look at roles, owners and versions, so
    // that the checks and the changes based on them belong to one transaction.
    if (!session.run("BEGIN; " + schemaLockStatement(), error)) return fail(error);
    const auto missingRoles = missingGroupRoles(session, error);
    if (!missingRoles) return fail(error);
    const auto refusal = setUpRefusal(session, *missingRoles, error);
    if (!refusal) return fail(error);
    // A refusal is an answer, not a failed query: the optional is set and its text is the reason,
    // whereas the line above handles the query that failed.
    if (!refusal->empty()) return fail(*refusal);

    PlantSetupReport report;
    const ServerLadder& history = historyTablesLadder();
    const ServerLadder& releases = releaseTablesLadder();
    int historyFrom = 0, historyTo = 0, releaseFrom = 0, releaseTo = 0;
    // setUp goes first because migrate reads the version table. Both ladders have to be through
    // before the rights are given, since those name the tables.
    if (!session.run(history.setUp, error) || !migrate(session, history, historyFrom, historyTo, error))
        return fail(error);
    if (!session.run(releases.setUp, error) || !migrate(session, releases, releaseFrom, releaseTo, error))
        return fail(error);
    report.lines.push_back(tablesLine(history.tables, historyFrom, historyTo));
    report.lines.push_back(tablesLine(releases.tables, releaseFrom, releaseTo));
    // Decides only how much is reported below: with history tables found at version 0, each right
    // would be a line of its own.
    const bool freshTables = historyFrom == 0;
    report.changed = historyFrom != historyTo || releaseFrom != releaseTo;

    // Roles belong to the whole cluster, beyond the schema lock of this database: another
    // database's set-up may make one at the same moment, which is as good.
    std::vector<std::string> created;
    for (const auto& role : *missingRoles) {
        std::string state;
        // An error inside a transaction makes PostgreSQL refuse every later statement until a
        // rollback. The savepoint confines a failed CREATE ROLE, so losing the race for one role
        // costs neither the tables made above nor the rest of the set-up. Taking the same name
        // again for the next role hides the earlier savepoint.
        if (!session.run("SAVEPOINT group_role", error)) return fail(error);
        if (session.rows("CREATE ROLE " + quotedIdentifier(role) + " NOLOGIN", {}, error, &state)) {
            created.push_back(role);
            continue;
        }
        // Only the two "already there" states are forgiven. A role made by the other session is
        // not added to `created`, so the report does not claim it.
        if (state != kUniqueViolation && state != kDuplicateObject) return fail(error);
        if (!session.run("ROLLBACK TO SAVEPOINT group_role", error)) return fail(error);
    }
    report.lines.push_back(created.empty() ? "group roles: " + joined(plantGroupRoles()) + ", left as they were"
                                           : "group roles: created " + joined(created));
    report.changed = report.changed || !created.empty();

    // Compared before anything is given, so a server already in order gets no rights statements
    // and is reported as unchanged. It runs after the tables and roles are made, because their
    // rights are part of the comparison.
    const RightsDifferences before = rightsDifferences(session);
    if (!before.complete()) return fail("cannot read the rights it sets (" + before.rights.unreadable + ")");
    const auto changes = before.all();
    if (changes.empty()) {
        report.lines.push_back("rights: as this program gives them, left as they were");
    } else {
        for (const auto& statement : plantRightsStatements())
            if (!session.run(statement, error)) return fail("cannot give the rights (" + error + ")");
        const auto after = rightsDifferences(session).all();
        if (!after.empty()) return fail("the rights still differ once given (" + after.front() + ")");
        report.changed = true;
        // On new tables every right is new: the count says enough. On a server that had them,
        // each change is worth a line.
        report.lines.push_back("rights: " + std::to_string(changes.size()) + " changes made");
        if (!freshTables)
            for (const auto& c : changes) report.lines.push_back("  " + asChange(c));
    }
    if (!session.run("COMMIT", error)) return fail(error);
    report.lines.push_back(report.changed ? "done" : "nothing changed");
    return report;
}

const char* groupRoleOf(PlantLoginKind kind)
{
    switch (kind) {
    case PlantLoginKind::Station: return kStationGroupRole;
    case PlantLoginKind::Desk: return kReleaseManagerGroupRole;
    case PlantLoginKind::Reader: return kReaderGroupRole;
    }
    // For a value outside the enumeration, reached only through a cast: the reading role, not one
    // that may write.
    return kReaderGroupRole;
}

std::string plantLoginNameProblem(const std::string& name)
{
    if (name.empty()) return "a login's name is not empty";
    // PostgreSQL cuts identifiers at 63 bytes by default, so a longer name would make a role
    // called something else. size() counts bytes, which equals characters here because the checks
    // below admit only ASCII.
    if (name.size() > 63) return "a login's name has at most 63 characters";
    // Plain ranges rather than isalpha, whose answer depends on the locale.
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(name[0])) return "a login's name starts with a letter or _";
    for (const char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-' && c != '.')
            return "a login's name holds only letters, digits, _, - and .";
    // Reserved names are compared in lower case, so "PG_admin" and "Public" are refused too,
    // although a quoted role name keeps its capitals.
    std::string lower;
    for (const char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // PostgreSQL keeps pg_ for its own roles; vlx730_ is this program's group roles.
    if (lower.rfind("pg_", 0) == 0 || lower.rfind("vlx730_", 0) == 0) return "pg_ and vlx730_ names are reserved";
    for (const char* reserved : {"public", "none", "current_user", "session_user", "current_role"})
        if (lower == reserved) return std::string(reserved) + " is a reserved name";
    return {};
}

int generatedPasswordBits()
{
    // Each character adds log2(62), about 5.954 bits; 24 of them make about 142.9, cut to 142 so
    // that the strength is never overstated.
    return static_cast<int>(kGeneratedPasswordLength * std::log2(static_cast<double>(kAlphabetSize)));
}

std::optional<std::string> generatedPassword()
{
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string password;
    // Bytes beyond the last whole multiple of the alphabet are dropped, so that every
    // character is equally likely.
    constexpr int kUsable = 256 / kAlphabetSize * kAlphabetSize;
    while (random && static_cast<int>(password.size()) < kGeneratedPasswordLength) {
        const int byte = random.get();
        // get() gives a negative value at the end or on a read error. The length check after the
        // loop then returns nothing, so a short password is never handed out.
        if (byte < 0) break;
        if (byte < kUsable) password += kPasswordAlphabet[byte % kAlphabetSize];
    }
    if (static_cast<int>(password.size()) != kGeneratedPasswordLength) return std::nullopt;
    return password;
}

std::optional<NewPlantLogin> addPlantLogin(const std::string& connection, PlantLoginKind kind, const std::string& name,
                                           const std::string& group, bool certificate, int timeoutMs,
                                           std::string& error)
{
    const std::string where = serverName(connection);
    // Checked before connecting: a bad name is refused without touching the server, and the name
    // can go into the later messages as it stands.
    if (const std::string problem = plantLoginNameProblem(name); !problem.empty()) {
        error = "\"" + name + "\": " + problem;
        return std::nullopt;
    }
    auto server = openServer(connection, timeoutMs, error);
    if (!server) return std::nullopt;
    Session session(*server, timeoutMs);
    const auto fail = [&](const std::string& why) -> std::optional<NewPlantLogin> {
        session.rollback();
        error = redactSecrets(where + ": " + why + "; nothing was changed", connection);
        return std::nullopt;
    };
    if (!session.run("BEGIN", error)) return fail(error);
    const auto missingRoles = missingGroupRoles(session, error);
    if (!missingRoles) return fail(error);
    if (!missingRoles->empty()) return fail("there are no group roles yet (" + joined(*missingRoles) + "): run plant setup first");
    // Joining the flag to text spells it "true" or "false", unlike the t and f of a boolean column
    // elsewhere here. The login's name is what stands before the space.
    const auto mayCreate = session.value(
        "SELECT current_user || ' ' || (rolcreaterole OR rolsuper) FROM pg_roles WHERE rolname = current_user", {}, error);
    if (!mayCreate) return fail(error);
    if (mayCreate->ends_with(" false"))
        return fail(mayCreate->substr(0, mayCreate->find(' ')) + " lacks CREATEROLE, which it needs to make logins");
    // Gives a clear message for the usual case. A role made by someone else between this and
    // CREATE ROLE is still caught, by that statement's own error.
    const auto exists = session.value("SELECT count(*) FROM pg_roles WHERE rolname = $1", {name}, error);
    if (!exists) return fail(error);
    if (*exists != "0") return fail("the role " + name + " exists already");

    NewPlantLogin login;
    login.role = name;
    std::string sql = "CREATE ROLE " + quotedIdentifier(name) + " LOGIN";
    if (certificate) {
        // Without a password the role cannot log in by one; `login.password` stays empty, which
        // tells the caller that this is a certificate login.
        sql += " PASSWORD NULL";
    } else {
        login.password = generatedPassword();
        if (!login.password) return fail("cannot read /dev/urandom for its password");
        login.passwordBits = generatedPasswordBits();
        const auto verifier = server->passwordVerifier(*login.password, name);
        if (!verifier) return fail("the PostgreSQL client library cannot make the password's verifier");
        std::string literal;
        // CREATE ROLE takes no bound parameters, so the verifier is written into the statement as
        // a literal with single quotes doubled: a'b becomes a''b.
        for (const char c : *verifier) literal += c == '\'' ? std::string("''") : std::string(1, c);
        sql += " PASSWORD '" + literal + "'";
    }
    // Membership is given in the same statement that makes the role, so the login does not exist
    // without its group role.
    sql += " IN ROLE " + quotedIdentifier(groupRoleOf(kind));
    if (!session.run(sql, error)) return fail(error);
    // A station's group is the desk's to change: the row made here holds it, and the
    // station's own registration later keeps it.
    if (kind == PlantLoginKind::Station &&
        !session.rows("INSERT INTO vlx730.stations (station_role, host, station_group) VALUES ($1::name, '', $2::text)",
                      {name, group}, error))
        return fail(error);
    if (!session.run("COMMIT", error)) return fail(error);
    // Built only after COMMIT, so a connection string is handed out just for a login that exists.
    login.connection = connectionAs(connection, name, login.password);
    return login;
}

// Reads only and opens no transaction, so a statement refused for lack of rights does not block
// those after it. That is why a failed query becomes an Unchecked finding and the check goes on,
// except for the schema query, without which nothing more is asked.
std::optional<std::vector<PlantFinding>> checkPlant(const std::string& connection, int timeoutMs, std::string& error)
{
    auto server = openServer(connection, timeoutMs, error);
    if (!server) return std::nullopt;
    Session session(*server, timeoutMs);
    std::vector<PlantFinding> findings;
    using Kind = PlantFinding::Kind;
    // Server messages end up in the findings' text, so each one is redacted here, at the single
    // place where findings are added.
    const auto add = [&](Kind kind, const std::string& text) {
        findings.push_back({kind, redactSecrets(text, connection)});
    };

    const auto schema = session.rows("SELECT pg_get_userbyid(nspowner) FROM pg_namespace WHERE nspname = 'vlx730'", {}, error);
    if (!schema) {
        add(Kind::Unchecked, "the schema vlx730: cannot read the catalog (" + error + ")");
        return findings;
    }
    if (schema->empty()) {
        add(Kind::Differs, "no schema vlx730: this server is not set up (plant setup)");
        return findings;
    }
    for (const ServerLadder* ladder : {&historyTablesLadder(), &releaseTablesLadder()}) {
        const std::string tables = std::string(ladder->tables) + " tables";
        std::string state;
        const auto version =
            session.rows(std::string("SELECT coalesce(max(version), 0) FROM ") + ladder->versionTable, {}, error, &state);
        const int newest = ladder->newestVersion();
        if (!version) {
            // 42P01 is PostgreSQL's undefined_table: the tables were never created, a real
            // difference. Another error, such as a lack of rights, says nothing about the version
            // and is left Unchecked.
            if (state == "42P01") add(Kind::Differs, tables + ": none (plant setup creates them)");
            else add(Kind::Unchecked, tables + ": cannot read their version (" + error + ")");
            continue;
        }
        // front() is there because max() without GROUP BY gives one row even for an empty table,
        // where coalesce turns the NULL into 0.
        const int held = std::atoi(column(*version).front().c_str());
        if (held == newest) add(Kind::Ok, tables + ": version " + std::to_string(held));
        else if (held < newest)
            add(Kind::Differs, tables + ": version " + std::to_string(held) + ", this program's is " +
                                   std::to_string(newest) + " (plant setup brings them up to date)");
        else
            add(Kind::Differs, tables + ": version " + std::to_string(held) + ", newer than this program's (" +
                                   std::to_string(newest) + "): update vlx730-update");
    }

    const auto roles = session.rows("SELECT rolname, rolcanlogin FROM pg_roles WHERE rolname IN (" + roleLiteralList() + ")",
                                    {}, error);
    if (!roles) {
        add(Kind::Unchecked, "group roles: cannot read them (" + error + ")");
    } else {
        std::vector<std::string> missing, extra, loginRoles;
        // A group role is for membership only and is made NOLOGIN above; one that may log in is
        // reported even when no role is missing.
        for (const auto& row : *roles)
            if (row[1].value_or("f") == "t") loginRoles.push_back(row[0].value_or(""));
        compareLines(plantGroupRoles(), column(*roles), missing, extra);
        for (const auto& m : missing) add(Kind::Differs, "group role " + m + ": missing (plant setup makes it)");
        for (const auto& l : loginRoles) add(Kind::Differs, "group role " + l + ": may log in (a group role may not)");
        if (missing.empty() && loginRoles.empty()) add(Kind::Ok, "group roles: " + joined(plantGroupRoles()));
    }

    const RightsDifferences d = rightsDifferences(session);
    // A part gives one Unchecked finding, one Differs for each line, or one Ok with the number of
    // expected lines, so none of the three goes unmentioned.
    for (const RightsDifferences::Part* part : {&d.rights, &d.policies, &d.rowSecurity}) {
        if (!part->lines) {
            add(Kind::Unchecked, std::string(part->what) + ": cannot read them (" + part->unreadable + ")");
            continue;
        }
        for (const auto& line : *part->lines) add(Kind::Differs, line);
        if (part->lines->empty())
            add(Kind::Ok, std::string(part->what) + ": as this program gives them (" + std::to_string(part->expected) + ")");
    }
    return findings;
}
