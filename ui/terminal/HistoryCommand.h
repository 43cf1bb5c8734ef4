#pragma once
// `vlx730-update history`: lists the recorded runs as text or as JSON lines.
#include "ui/terminal/RunHistory.h"

#include <string>
#include <vector>

// One record as one line of JSON.
std::string historyRecordJson(const RunRecord& record);
// One record as one line of text.
std::string historyRecordText(const RunRecord& record);
