#pragma once
// What every command-line program of the project answers the same way: its version, and a
// wrong command line (one line saying what is wrong, a hint to --help, exit status 2).
#include <functional>
#include <string>
#include <vector>

namespace vlx {

// Exit status of a command line that could not be used.
constexpr int kExitUsage = 2;

// The project's version, e.g. "1.0.0.2".
const char* projectVersion();

// Prints "<program> <version>" to standard output; returns 0.
int printVersion(const char* program);

// Prints "<program>: <error>" and "Try '<program> --help'." to standard error; returns
// kExitUsage.
int reportUsageError(const char* program, const std::string& error);

// One option of a program's command line, for its --help and the man page made from it.
struct OptionHelp {
    const char* name;
    const char* value;   // name of its value, nullptr for a switch
    const char* help;    // in English, with its own line breaks
};

// The options as --help lists them: "  --name VALUE" in a column `column` wide (a longer one
// on a line of its own), then the help `translate` gives, its further lines indented as far.
std::string optionHelpLines(const std::vector<OptionHelp>& options,
                            const std::function<std::string(const char*)>& translate, size_t column = 22);

} // namespace vlx
