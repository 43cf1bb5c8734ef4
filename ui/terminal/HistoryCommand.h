#pragma once
// `vlx730-update history`: lists the recorded runs as text or as JSON lines.
#include "station/RunHistory.h"

#include <string>
#include <vector>

// One record as one line of JSON: started, duration_ms, serial, port, control_version,
// image_size, image_sha256, status, advisory, host, id, outcome, check (null when no check
// ran) and attempt.
std::string historyRecordJson(const RunRecord& record);
// One record as one line of text; a record still running reads `running` where a finished
// one reads its outcome.
std::string historyRecordText(const RunRecord& record);
