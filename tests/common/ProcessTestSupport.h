#pragma once
// Support for tests that run the built programs as processes: a scratch folder per test, the
// output of a shell command line, the JSON lines vlx730-update prints, and what the virtual
// unit's frame log says it received.
#include "platform/Hex.h"
#include "tests/common/ScratchFolder.h"

#include <picojson.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace testsupport {

inline std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The line as a JSON object; empty when it is not one.
inline picojson::object parseJsonObject(const std::string& line)
{
    picojson::value v;
    if (!picojson::parse(v, line).empty() || !v.is<picojson::object>()) return {};
    return v.get<picojson::object>();
}

// vlx730-update's --json summary: the last line of its output.
inline picojson::object lastJsonLine(const std::string& output)
{
    const auto all = splitLines(output);
    return all.empty() ? picojson::object{} : parseJsonObject(all.back());
}

struct CommandResult {
    int exitStatus = -1;   // -1 when a signal ended it
    std::string output;    // standard output
    double seconds = 0;
};

// Runs a shell command line and collects its standard output.
inline CommandResult runCommand(const std::string& commandLine)
{
    CommandResult r;
    const auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(commandLine.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The requests a unit received on its USB-serial link, counted from a vlx730-sim frame log.
struct RequestCounts {
    int waits = 0, blocks = 0, restarts = 0, readBacks = 0;

    explicit RequestCounts(const std::string& frameLog)
    {
        for (const auto& line : splitLines(frameLog)) {
            if (line.find(" serial ") == std::string::npos) continue;
            waits += line.find(hexOf("EWAIT:")) != std::string::npos;
            blocks += line.find(hexOf("EFIRM:")) != std::string::npos;
            restarts += line.find(hexOf("RESTART")) != std::string::npos;
            readBacks += line.find(hexOf("RUINF")) != std::string::npos;
        }
    }

    static std::string hexOf(const std::string& ascii) { return vlx::hexOf(ascii, vlx::HexCase::Upper); }
};

} // namespace testsupport
