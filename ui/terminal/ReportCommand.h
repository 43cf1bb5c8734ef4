#pragma once
// `vlx730-update report`: the production report of a period, as one HTML file.
//   report [--server URL | --history PATH] --since DATE [--until DATE] --html FILE
#include <string>
#include <vector>

// The command, with its arguments after "report". The exit status: 0 written, 2 refused
// (a bad option, a history or server that cannot be read, a file that cannot be written).
int runReportCommand(const std::vector<std::string>& args);

// The usage text of the report command.
std::string reportUsage();
