#pragma once
// Command line of vlx730-update.
#include <optional>
#include <string>
#include <vector>

struct TerminalOptions {
    std::string packageDir;   // empty: the program's own folder
    bool json = false;
    int verifyRetries = 0;    // Yes answers to version questions when stdin is not a terminal
    int checkRetries = 0;     // Yes answers to settings-check questions when stdin is not a terminal
    bool help = false;
    bool version = false;
};

// Parses the arguments (without argv[0]). On a usage error returns nothing and sets error.
std::optional<TerminalOptions> ParseTerminalOptions(const std::vector<std::string>& args, std::string& error);

// The --help text; the man page is rendered from it, so every option is listed here.
extern const char kTerminalUsage[];
