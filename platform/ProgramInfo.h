#pragma once
// What every command-line program of the project answers the same way: its version, and a
// wrong command line (one line saying what is wrong, a hint to --help, exit status 2).
#include <string>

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

} // namespace vlx
