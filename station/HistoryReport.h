#pragma once
// The figures of a production report from the local history: every sum, count and
// percentile is made by SQLite, so that a report over a long period reads a few rows only.
#include "station/ReportFigures.h"
#include "station/RunHistory.h"

#include <optional>
#include <string>

std::optional<ReportFigures> historyReportFigures(RunHistory& history, const ReportPeriod& period,
                                                  std::string& error);
