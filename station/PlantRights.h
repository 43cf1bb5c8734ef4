#pragma once
// The rights of a plant server's group roles on the vlx730 tables, declared once: the
// statements that give them and the comparison with what a server holds are both made
// from these tables, and the runs table's columns come from the record's own field table.
//   vlx730_station          inserts its records and completes its own rows while still
//                           "running"; registers itself and reads its group's releases
//   vlx730_reader           reads everything
//   vlx730_release_manager  publishes releases and changes their state; reads every run
// Every policy compares with the login (session_user), never with the role in effect: a
// station that does SET ROLE vlx730_station stays itself and gains nothing.
#include <string>
#include <vector>

inline constexpr char kStationGroupRole[] = "vlx730_station";
inline constexpr char kReaderGroupRole[] = "vlx730_reader";
inline constexpr char kReleaseManagerGroupRole[] = "vlx730_release_manager";

// The group roles, in the order they are made.
const std::vector<std::string>& plantGroupRoles();

// One right as a line of text ("vlx730_station: INSERT (lot) on vlx730.runs", "vlx730_reader:
// USAGE on schema vlx730"), one a column for a column's right: the form in which expected
// and held rights are compared, and shown.
std::vector<std::string> expectedPlantRights();

// The statements that query the rights the group roles hold on the schema and everything in
// it, one line of the form above a row.
std::string heldPlantRightsQuery();

// One row-level security policy as a line: "policy station_read on vlx730.runs: SELECT to
// vlx730_station using station_role = session_user". The conditions are compared in lower
// case with brackets and runs of spaces as one space, so that the server's own rendering of
// them compares equal to the text written here.
std::vector<std::string> expectedPlantPolicies();
std::string heldPlantPoliciesQuery();
// A row of that query as a line of expectedPlantPolicies' form.
std::string heldPolicyLine(const std::vector<std::string>& row);

// The tables whose rows the policies guard: row-level security is on for each.
const std::vector<std::string>& plantGuardedTables();

// A condition as policies are compared: lower case, brackets and runs of spaces one space.
std::string normalizedCondition(const std::string& condition);

// The statements that give the group roles exactly these rights and policies (any other right
// of theirs in the schema, and any other policy on its tables, is taken away). They need the
// tables of this program's versions and the group roles; run by the tables' owner.
std::vector<std::string> plantRightsStatements();

// `name` in double quotes, any double quote doubled: an identifier as SQL takes it.
std::string quotedIdentifier(const std::string& name);
