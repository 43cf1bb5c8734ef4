/*
 * Settles which server connection a command uses: a non-empty argument wins unchanged, otherwise
 * the machine's setting is looked up and its warnings printed.
 */
#include "ui/terminal/ServerChoice.h"

#include "station/HistoryServerSetting.h"

#include <cstdio>
#include <vector>

std::optional<std::string> givenOrMachineServer(const std::string& given, const std::string& command,
                                                std::string& error)
{
    if (!given.empty()) return given;
    std::vector<std::string> warnings;
    const HistoryServerSetting setting = machineHistoryServer(warnings);
    for (const auto& warning : warnings) std::fprintf(stderr, "vlx730-update: %s\n", warning.c_str());
    // The warnings are printed by now, so they appear even when the command fails here.
    if (setting.connection.empty()) {
        error = command + ": no plant server is set (--server URL, VLX730_HISTORY_SERVER or history-server in "
                          "station.conf)";
        return std::nullopt;
    }
    return setting.connection;
}
