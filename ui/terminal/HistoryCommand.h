#pragma once
// `vlx730-update history`: lists the recorded runs as text or as JSON lines.
#include "station/RunHistory.h"

#include <string>
#include <vector>

// `history --serial`: 1 to 8 hexadecimal digits, compared as a number with the records'
// serials (12ab3 finds 00012AB3).
bool isSerialFilter(const std::string& text);
// One record as one line of JSON: started, duration_ms, serial, serial_hex (the serial as 8
// upper-case hex digits; null when the record's serial is not a serial number), port, control_version,
// image_size, image_sha256, status, advisory, host, id, outcome, check (null when no check
// ran) and attempt.
std::string historyRecordJson(const RunRecord& record);
// One record as one line of text; a record still running reads `running` where a finished
// one reads its outcome.
std::string historyRecordText(const RunRecord& record);
