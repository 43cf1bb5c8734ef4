#pragma once
// Runs a command with extra environment variables and waits for it.
#include <string>
#include <utility>
#include <vector>

namespace vlxsim {

// Returns the command's exit status, 128 + N when signal N ended it, 127 when it could
// not be started. SIGINT and SIGTERM sent to this process with kill() are passed on to the command
// (a terminal's own interrupt reaches the command directly).
int runChild(const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& env);

} // namespace vlxsim
