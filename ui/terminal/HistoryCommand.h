#pragma once
// `vlx730-update history`: lists the recorded runs as text or as JSON lines.
#include "station/RunHistory.h"
#include "ui/terminal/TerminalOptions.h"

#include <string>
#include <vector>

// `history --serial`: 1 to 8 hexadecimal digits, compared as a number with the records'
// serials (12ab3 finds 00012AB3).
bool isSerialFilter(const std::string& text);
// The command: lists the local history, its spool (with the rejected records and their
// reasons; --retry sends them again) or the plant's server, or sends the waiting records
// now (--flush). Readers create nothing: no file, no folder, no table. The exit status.
int runHistoryCommand(const TerminalOptions& opts);

// One record as one line of JSON: started, duration_ms, serial, serial_hex (the serial as 8
// upper-case hex digits; null when the record's serial is not a serial number), port, control_version,
// image_size, image_sha256, status, advisory, host, id, outcome, check (null when no check
// ran) and attempt.
// A record listed from the plant's server adds station_role; a rejected one of the spool
// adds rejected (the server's reason).
std::string historyRecordJson(const RunRecord& record, const std::optional<std::string>& rejectedWhy = std::nullopt);
// One record as one line of text; a record still running reads `running` where a finished
// one reads its outcome.
std::string historyRecordText(const RunRecord& record, const std::optional<std::string>& rejectedWhy = std::nullopt);
