#pragma once
// The plant server a desk command talks to: the one given with --server, else this machine's
// history server ($VLX730_HISTORY_SERVER, else history-server in station.conf), whose warnings
// go to stderr.
#include <optional>
#include <string>

// Someone at a terminal waits for the plant's server this long at most (history --server, fleet).
constexpr int kServerListingTimeoutMs = 10'000;

// Nothing, with `error` naming `command` ("history", "release", "plant check"), when neither
// is set.
std::optional<std::string> givenOrMachineServer(const std::string& given, const std::string& command,
                                                std::string& error);
