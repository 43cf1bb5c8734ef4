#pragma once
// A plant's server set up by its owner in one command, its logins made, and checked against
// what this program expects. The tables' owner runs the set-up: the history and release
// tables are created or brought up to date, the group roles made and their rights given
// (PlantRights.h), all in one transaction under the schema lock, so that a refusal or a
// failure leaves the server as it was.
#include <optional>
#include <string>
#include <vector>

// What a set-up did, a line each, and whether it changed anything.
struct PlantSetupReport {
    std::vector<std::string> lines;
    bool changed = false;
};

// Sets the server up with the owner's login. Nothing, with `error` set (no part of the
// password), when it refuses: the login is not the owner of the schema vlx730 or its tables,
// may not create the schema, or lacks CREATEROLE for the group roles it must make; or when
// the server fails (everything rolled back).
std::optional<PlantSetupReport> setUpPlant(const std::string& connection, int timeoutMs, std::string& error);

enum class PlantLoginKind { Station, Desk, Reader };

// The group role a kind of login is made in.
const char* groupRoleOf(PlantLoginKind kind);

// Why `name` cannot be a login's name, empty when it can: 1 to 63 letters, digits, '_', '-'
// or '.', starting with a letter or '_', and none of PostgreSQL's reserved names or ours.
std::string plantLoginNameProblem(const std::string& name);

struct NewPlantLogin {
    std::string role;
    std::optional<std::string> password;   // none: certificate login
    int passwordBits = 0;
    // The login's connection string to the same server and database (with its password).
    std::string connection;
};

// The number of characters and the alphabet of a generated password.
inline constexpr int kGeneratedPasswordLength = 24;

// Makes the login role `name` in its group role, with a generated password (its verifier
// made here, so that the password never reaches the server) or for certificate login. A
// station is registered in `group`, which only a release manager changes afterwards.
std::optional<NewPlantLogin> addPlantLogin(const std::string& connection, PlantLoginKind kind, const std::string& name,
                                           const std::string& group, bool certificate, int timeoutMs,
                                           std::string& error);

// A password of kGeneratedPasswordLength letters and digits from /dev/urandom; nothing when
// it cannot be read.
std::optional<std::string> generatedPassword();
// The strength of such a password, in whole bits.
int generatedPasswordBits();

struct PlantFinding {
    enum class Kind { Ok, Differs, Unchecked };
    Kind kind;
    std::string text;
};

// Compares the server's tables, versions and rights with this program's. Works with any
// login as far as its rights let it see; what it could not see is an Unchecked finding.
// Nothing, with `error` set, when it cannot connect.
std::optional<std::vector<PlantFinding>> checkPlant(const std::string& connection, int timeoutMs, std::string& error);
