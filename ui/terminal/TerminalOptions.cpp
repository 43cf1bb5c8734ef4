#include "ui/terminal/TerminalOptions.h"

#include <charconv>

const char kTerminalUsage[] =
    "Usage: vlx730-update [--package DIR] [--json] [--verify-retries N] [--check-retries N]\n"
    "\n"
    "Updates the firmware of the one connected VLX730 unit, as the window's update button does.\n"
    "  --package DIR       the update package folder (UpDateMng.txt, the image, LogMonitor);\n"
    "                      default: the program's own folder\n"
    "  --json              end the output with one JSON line: control, port, status, serial,\n"
    "                      advisory, boxes, area\n"
    "  --verify-retries N  without a terminal on stdin: answer Yes to the first N questions\n"
    "                      to repeat the version check, then No (default 0)\n"
    "  --check-retries N   the same for the settings-check questions (default 0)\n"
    "  --help              print this text and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Exit status: 0 update confirmed, 1 run not confirmed, 2 no run could start (no unit,\n"
    "several units, the unit busy with another run, unusable control file), 130 aborted.\n"
    "During the transfer, the restart and the read-back a first interrupt only warns; a second\n"
    "one within 5 s aborts. Hang-ups and a closed output never stop a run.\n";

namespace {
bool parseCount(const std::string& text, int& out)
{
    int value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0) return false;
    out = value;
    return true;
}
} // namespace

std::optional<TerminalOptions> ParseTerminalOptions(const std::vector<std::string>& args, std::string& error)
{
    TerminalOptions opts;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* name) -> const std::string* {
            if (i + 1 >= args.size()) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return &args[++i];
        };
        if (a == "--json") {
            opts.json = true;
        } else if (a == "--help" || a == "-h") {
            opts.help = true;
        } else if (a == "--version") {
            opts.version = true;
        } else if (a == "--package") {
            const auto* v = value("--package");
            if (!v) return std::nullopt;
            opts.packageDir = *v;
        } else if (a == "--verify-retries" || a == "--check-retries") {
            const auto* v = value(a.c_str());
            if (!v) return std::nullopt;
            int& target = a == "--verify-retries" ? opts.verifyRetries : opts.checkRetries;
            if (!parseCount(*v, target)) {
                error = a + " needs a whole number of 0 or more";
                return std::nullopt;
            }
        } else {
            error = "unknown argument: " + a;
            return std::nullopt;
        }
    }
    return opts;
}
