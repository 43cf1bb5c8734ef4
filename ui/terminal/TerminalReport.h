#pragma once
// The --json summary line of vlx730-update.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TerminalReport {
    int32_t control = 0;
    std::optional<int32_t> port;
    std::optional<int32_t> status;
    uint32_t serial = 0;
    std::optional<bool> advisory;
    std::vector<std::u16string> boxes;
    std::u16string area;
    // Why the run could not be recorded in the history; nothing when it was (or none is kept).
    std::optional<std::string> historyError;
};

// One line of JSON (UTF-8) with the keys control, port, status, serial, advisory, boxes, area, history.
std::string FormatTerminalReport(const TerminalReport& report);
