/*
 * Holds the access rules of the plant's three group roles as two tables, one of grants and one of
 * row policies, and derives two things from them: the statements that put the rules in force, and
 * sorted text lines that describe them. The two catalogue queries read what the server holds,
 * rights already as such lines and policies as rows that heldPolicyLine turns into them, so that
 * expected and held can be compared as plain text. A change to a table row therefore moves the
 * statements and the expectation together, while a change to the line format must be made in the
 * SQL text as well.
 */
#include "station/PlantRights.h"

#include "station/RunRecord.h"

#include <algorithm>
#include <cctype>

namespace {

// The catalogue queries and several statements below spell this name out, so they must change
// along with it.
constexpr char kSchema[] = "vlx730";

// A row with columns becomes one GRANT statement but one expected line for each column, because
// PostgreSQL keeps column privileges on the column itself.
struct Grant {
    const char* role;
    const char* table;
    const char* privilege;
    std::vector<std::string> columns;   // empty: the whole table
};

// The runs table's columns a station writes: with a record's first copy, and on completing
// it later (a record's id and host are written once). The server sets the rest itself.
std::vector<std::string> stationRunColumns(bool onUpdate)
{
    using runrecord::ToPlant;
    std::vector<std::string> columns;
    runrecord::forEachField([&](const auto& f) {
        // Fields the server sets are left out of both lists; those sent once are left out of the
        // update list only, so what a station may update is a subset of what it may insert.
        if (f.toPlant == ToPlant::ServerSets || (onUpdate && f.toPlant == ToPlant::SentOnce)) return;
        columns.emplace_back(f.column);
    });
    // The list must not be empty: a Grant without columns means the whole table.
    return columns;
}

// Each table that has row level security also needs a row in policies() for the same role and
// command: a grant alone lets the statement run but reaches no rows.
const std::vector<Grant>& grants()
{
    static const std::vector<Grant> all = {
        {kStationGroupRole, "schema_version", "SELECT", {}},
        {kReaderGroupRole, "schema_version", "SELECT", {}},
        {kReleaseManagerGroupRole, "schema_version", "SELECT", {}},
        {kStationGroupRole, "release_schema_version", "SELECT", {}},
        {kReaderGroupRole, "release_schema_version", "SELECT", {}},
        {kReleaseManagerGroupRole, "release_schema_version", "SELECT", {}},
        // A station's upsert reads the row it meets (a finished row is never replaced by a
        // late "running" copy), so it may read; the policies give it its own rows only.
        {kStationGroupRole, "runs", "SELECT", {}},
        {kStationGroupRole, "runs", "INSERT", stationRunColumns(false)},
        {kStationGroupRole, "runs", "UPDATE", stationRunColumns(true)},
        {kReaderGroupRole, "runs", "SELECT", {}},
        {kReleaseManagerGroupRole, "runs", "SELECT", {}},
        // The package of a release never changes (the server refuses it); its state does.
        {kReleaseManagerGroupRole, "releases", "SELECT", {}},
        {kReleaseManagerGroupRole, "releases", "INSERT", {}},
        {kReleaseManagerGroupRole, "releases", "UPDATE",
         {"state", "state_reason", "station_groups", "percent", "pause_percent", "pause_min_runs"}},
        {kStationGroupRole, "releases", "SELECT", {}},
        {kReaderGroupRole, "releases", "SELECT", {}},
        // A station registers itself once, with its group; only a release manager moves it.
        {kReleaseManagerGroupRole, "stations", "SELECT", {}},
        {kReleaseManagerGroupRole, "stations", "UPDATE", {"station_group"}},
        {kStationGroupRole, "stations", "SELECT", {}},
        {kStationGroupRole, "stations", "INSERT", {"host", "station_group", "release_id"}},
        {kStationGroupRole, "stations", "UPDATE", {"host", "release_id", "seen_utc"}},
        {kReaderGroupRole, "stations", "SELECT", {}},
        // The server's automatic pauses: the desk's resume removes one.
        {kReleaseManagerGroupRole, "release_pauses", "SELECT", {}},
        {kReleaseManagerGroupRole, "release_pauses", "DELETE", {}},
        {kStationGroupRole, "release_pauses", "SELECT", {}},
        {kReaderGroupRole, "release_pauses", "SELECT", {}},
    };
    return all;
}

// USING selects the existing rows a command may see or touch, CHECK tests the row as it will be
// written. The underscore is there because `using` is a C++ keyword.
struct Policy {
    const char* table;
    const char* name;
    const char* command;   // ALL, SELECT, INSERT, UPDATE
    const char* role;
    const char* using_;    // nullptr: none
    const char* check;     // nullptr: none
};

// The conditions are written as the server renders them back (a text literal with its
// ::text), so that the comparison needs no more than spaces, brackets and case left out.
const std::vector<Policy>& policies()
{
    // Where an UPDATE or ALL policy has no CHECK, PostgreSQL applies its USING to the new row too.
    // That is why station_update states its own: the held row must be 'running', but the row
    // replacing it may be 'confirmed', which the USING condition would turn down. Policies for the
    // same role and command are permissive, so a row passes when one of them accepts it.
    static const std::vector<Policy> all = {
        {"runs", "station_read", "SELECT", kStationGroupRole, "station_role = session_user", nullptr},
        {"runs", "station_insert", "INSERT", kStationGroupRole, nullptr, "station_role = session_user"},
        // A finished record stays as it was sent: only a row still "running" may be completed.
        {"runs", "station_update", "UPDATE", kStationGroupRole, "station_role = session_user AND outcome = 'running'::text",
         "station_role = session_user"},
        {"runs", "reader_rows", "SELECT", kReaderGroupRole, "true", nullptr},
        {"runs", "manager_runs", "SELECT", kReleaseManagerGroupRole, "true", nullptr},
        {"releases", "manager_releases", "ALL", kReleaseManagerGroupRole, "true", "true"},
        {"releases", "station_group_releases", "SELECT", kStationGroupRole,
         "station_groups && ARRAY(SELECT s.station_group FROM vlx730.stations s WHERE s.station_role = session_user)",
         nullptr},
        {"releases", "reader_releases", "SELECT", kReaderGroupRole, "true", nullptr},
        {"stations", "manager_stations", "ALL", kReleaseManagerGroupRole, "true", "true"},
        {"stations", "station_own_row", "ALL", kStationGroupRole, "station_role = session_user",
         "station_role = session_user"},
        {"stations", "reader_stations", "SELECT", kReaderGroupRole, "true", nullptr},
        {"release_pauses", "manager_pauses", "ALL", kReleaseManagerGroupRole, "true", nullptr},
        // The pauses of the releases the station may read.
        {"release_pauses", "station_group_pauses", "SELECT", kStationGroupRole,
         "EXISTS (SELECT 1 FROM vlx730.releases r WHERE r.id = release_pauses.release_id)", nullptr},
        {"release_pauses", "reader_pauses", "SELECT", kReaderGroupRole, "true", nullptr},
    };
    return all;
}

// The table name is not quoted, so it has to be a plain lower-case identifier.
std::string qualified(const std::string& table)
{
    return std::string(kSchema) + "." + table;
}

// The result must match, character for character, what heldPlantRightsQuery concatenates: for a
// role r, "r: INSERT (host) on vlx730.stations", or without the bracketed part for a whole table.
std::string rightLine(const std::string& role, const std::string& privilege, const std::string& column,
                      const std::string& object)
{
    return role + ": " + privilege + (column.empty() ? "" : " (" + column + ")") + " on " + object;
}

// Expected and held policies both pass through here, so their wording can't drift apart. An empty
// condition leaves its clause out, which keeps "no condition" distinct from "using true".
std::string policyLine(const std::string& table, const std::string& name, const std::string& command,
                       const std::string& role, const std::string& using_, const std::string& check)
{
    std::string line = "policy " + name + " on " + qualified(table) + ": " + command + " to " + role;
    if (!using_.empty()) line += " using " + normalizedCondition(using_);
    if (!check.empty()) line += " check " + normalizedCondition(check);
    return line;
}

std::string roleList()
{
    std::string list;
    for (const auto& role : plantGroupRoles()) list += (list.empty() ? "" : ", ") + quotedIdentifier(role);
    return list;
}

// The roles as SQL text literals for an IN list. Nothing is escaped, so a role name must not
// contain an apostrophe.
std::string roleLiterals()
{
    std::string list;
    for (const auto& role : plantGroupRoles()) list += (list.empty() ? "'" : ", '") + role + "'";
    return list;
}

} // namespace

const std::vector<std::string>& plantGroupRoles()
{
    static const std::vector<std::string> roles = {kStationGroupRole, kReaderGroupRole, kReleaseManagerGroupRole};
    return roles;
}

// The tables that get row level security. A policy has no effect on a table where it is not
// enabled, so each table named in policies() must be here. The two version tables are absent:
// access to them rests on the grants alone.
const std::vector<std::string>& plantGuardedTables()
{
    static const std::vector<std::string> tables = {"runs", "releases", "stations", "release_pauses"};
    return tables;
}

// Quoting keeps the name's case, and a quote inside it is doubled: a"b becomes "a""b".
std::string quotedIdentifier(const std::string& name)
{
    std::string out = "\"";
    for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Brings a condition to the form used for comparison. The server's "((station_role = SESSION_USER)
// AND (outcome = 'running'::text))" becomes "station_role = session_user and outcome =
// 'running'::text": the opening brackets add nothing to an empty result, ") AND (" shrinks to
// single spaces, and the last space is cut. Grouping and letter case, even inside literals, don't
// survive, so conditions should not differ in those alone.
std::string normalizedCondition(const std::string& condition)
{
    // Brackets become spaces, and runs of spaces one: "ARRAY(SELECT" and the server's
    // "ARRAY( SELECT" both read "array select".
    std::string out;
    for (const char c : condition) {
        // The cast matters: std::isspace is undefined for a negative char, which a non-ASCII byte
        // can be.
        const bool space = std::isspace(static_cast<unsigned char>(c)) || c == '(' || c == ')';
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
            continue;
        }
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The lines are in std::string order. The query for the held rights has no ORDER BY, so its rows
// need the same sort before the two lists are compared side by side.
std::vector<std::string> expectedPlantRights()
{
    std::vector<std::string> rights;
    // USAGE on the schema has no row in grants(); plantRightsStatements grants it to the same
    // roles in a statement of its own.
    for (const auto& role : plantGroupRoles()) rights.push_back(rightLine(role, "USAGE", "", std::string("schema ") + kSchema));
    for (const Grant& g : grants()) {
        if (g.columns.empty()) rights.push_back(rightLine(g.role, g.privilege, "", qualified(g.table)));
        for (const auto& column : g.columns) rights.push_back(rightLine(g.role, g.privilege, column, qualified(g.table)));
    }
    std::sort(rights.begin(), rights.end());
    return rights;
}

// Joins three sources: the access lists of the schema, of its relations and of their columns, with
// one row for each privilege and grantee. pg_class also holds sequences and views, so a right left
// over on one of them shows up as an extra line. Grants to PUBLIC have no row in pg_roles and
// don't appear, nor do rights a role has through membership in another.
std::string heldPlantRightsQuery()
{
    const std::string roles = "(" + roleLiterals() + ")";
    return "SELECT g.rolname || ': ' || a.privilege_type || ' on schema ' || n.nspname"
           " FROM pg_namespace n CROSS JOIN LATERAL aclexplode(n.nspacl) a JOIN pg_roles g ON g.oid = a.grantee"
           " WHERE n.nspname = 'vlx730' AND g.rolname IN " + roles +
           " UNION ALL"
           " SELECT g.rolname || ': ' || a.privilege_type || ' on vlx730.' || c.relname"
           " FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace CROSS JOIN LATERAL aclexplode(c.relacl) a"
           " JOIN pg_roles g ON g.oid = a.grantee WHERE n.nspname = 'vlx730' AND g.rolname IN " + roles +
           " UNION ALL"
           " SELECT g.rolname || ': ' || a.privilege_type || ' (' || t.attname || ') on vlx730.' || c.relname"
           " FROM pg_attribute t JOIN pg_class c ON c.oid = t.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace"
           " CROSS JOIN LATERAL aclexplode(t.attacl) a JOIN pg_roles g ON g.oid = a.grantee"
           " WHERE n.nspname = 'vlx730' AND NOT t.attisdropped AND g.rolname IN " + roles;
}

// A null condition becomes an empty string here, just as the held query's coalesce does; building
// a std::string from a null pointer would be undefined.
std::vector<std::string> expectedPlantPolicies()
{
    std::vector<std::string> lines;
    for (const Policy& p : policies())
        lines.push_back(policyLine(p.table, p.name, p.command, p.role, p.using_ ? p.using_ : "", p.check ? p.check : ""));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string heldPlantPoliciesQuery()
{
    // One row a policy: its table, name, command, roles, and conditions (empty for none).
    return "SELECT tablename, policyname, cmd, array_to_string(roles, ','), coalesce(qual, ''),"
           " coalesce(with_check, ''), permissive FROM pg_policies WHERE schemaname = 'vlx730'";
}

// The row must have the column order of heldPlantPoliciesQuery and at least its first six values.
// A policy for several roles has them joined by commas, so it matches no expected line, as each of
// those names one role.
std::string heldPolicyLine(const std::vector<std::string>& row)
{
    // Restrictive policies narrow access instead of adding to it, so the suffix makes such a
    // policy differ from the expected one even when all else agrees.
    const std::string restrictive = row.size() > 6 && row[6] != "PERMISSIVE" ? " (restrictive)" : "";
    return policyLine(row[0], row[1], row[2], row[3], row[4], row[5]) + restrictive;
}

// The statements must run in this order, and best in one transaction: stopped part way, they leave
// the roles without some grants, or tables whose rows are hidden for want of a policy. Revoking on
// a table also revokes its column privileges, so earlier column grants go too.
std::vector<std::string> plantRightsStatements()
{
    const std::string roles = roleList();
    std::vector<std::string> out = {
        // Whatever else the group roles held in the schema goes first.
        "REVOKE ALL ON SCHEMA vlx730 FROM " + roles,
        "REVOKE ALL ON ALL TABLES IN SCHEMA vlx730 FROM " + roles,
        "REVOKE ALL ON ALL SEQUENCES IN SCHEMA vlx730 FROM " + roles,
        "GRANT USAGE ON SCHEMA vlx730 TO " + roles,
    };
    for (const Grant& g : grants()) {
        std::string columns;
        // Gives ` ("host", "release_id", "seen_utc")` for a station's update of stations, and
        // stays empty for a whole-table grant.
        for (const auto& c : g.columns) columns += (columns.empty() ? " (" : ", ") + quotedIdentifier(c);
        if (!columns.empty()) columns += ")";
        out.push_back(std::string("GRANT ") + g.privilege + columns + " ON " + qualified(g.table) + " TO " +
                      quotedIdentifier(g.role));
    }
    for (const auto& table : plantGuardedTables())
        out.push_back("ALTER TABLE " + qualified(table) + " ENABLE ROW LEVEL SECURITY");
    // Drops each policy in the schema, including those not listed here. CREATE POLICY fails when
    // the name is already taken on the table, so this is what lets the statements be run again.
    out.push_back("DO $$ DECLARE p record; BEGIN"
                  " FOR p IN SELECT policyname, tablename FROM pg_policies WHERE schemaname = 'vlx730' LOOP"
                  " EXECUTE format('DROP POLICY %I ON vlx730.%I', p.policyname, p.tablename); END LOOP; END $$");
    for (const Policy& p : policies()) {
        std::string sql = std::string("CREATE POLICY ") + p.name + " ON " + qualified(p.table);
        // Without a FOR clause PostgreSQL takes the policy as ALL. The conversion to std::string
        // makes this compare text, not pointers.
        if (std::string(p.command) != "ALL") sql += std::string(" FOR ") + p.command;
        sql += " TO " + quotedIdentifier(p.role);
        if (p.using_) sql += std::string(" USING (") + p.using_ + ")";
        if (p.check) sql += std::string(" WITH CHECK (") + p.check + ")";
        out.push_back(sql);
    }
    return out;
}
