#pragma once
// The logins a plant's administrator makes on the plant server for the tests' people and
// stations; each one's password is "<name>-pw".
#include <string>
#include <vector>

namespace testsupport {

// A release manager `desk`, a login in the station role for each of `stations`, and a reader
// `quality`.
inline std::string plantLogins(const std::vector<std::string>& stations)
{
    const auto login = [](const std::string& name, const char* role) {
        return "CREATE ROLE " + name + " LOGIN PASSWORD '" + name + "-pw' IN ROLE " + role + ";";
    };
    std::string text = login("desk", "vlx730_release_manager");
    for (const auto& station : stations) text += login(station, "vlx730_station");
    return text + login("quality", "vlx730_reader");
}

} // namespace testsupport
