/*
 * Settles which connection string a listing command uses. An explicit --server wins before the
 * machine's setting is read, so that setting's warnings show up only when it is consulted.
 */
#include "ui/terminal/PlantServerChoice.h"

#include "platform/Language.h"
#include "platform/Text.h"
#include "station/HistoryServerSetting.h"

#include <cstdio>
#include <vector>

std::optional<std::string> chosenPlantServer(const TerminalOptions& opts, const char* command, std::string& error)
{
    if (!opts.server.empty()) return opts.server;
    std::vector<std::string> warnings;
    const HistoryServerSetting setting = machineHistoryServer(warnings);
    for (const auto& warning : warnings) std::fprintf(stderr, "vlx730-update: %s\n", warning.c_str());
    if (setting.connection.empty()) {
        // Translated first and filled afterwards, because the translation still holds the %s for
        // the command.
        error = vlx::formatNarrow(vlx::Translate("%s: no plant server is set (--server URL, VLX730_HISTORY_SERVER or "
                                                 "history-server in station.conf)").c_str(),
                                  command);
        return std::nullopt;
    }
    return setting.connection;
}
