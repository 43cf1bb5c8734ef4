#pragma once
// The plant's server a listing command reads (history --server, fleet): --server URL, else
// the station's own setting ($VLX730_HISTORY_SERVER, station.conf).
#include "ui/terminal/TerminalOptions.h"

#include <optional>
#include <string>

// Someone at a terminal waits for the plant's server this long at most.
constexpr int kServerListingTimeoutMs = 10'000;

// The connection string; nothing, with `error` saying so, when none is set. `command` names
// the command in that message. The setting's warnings go to stderr.
std::optional<std::string> chosenPlantServer(const TerminalOptions& opts, const char* command, std::string& error);
