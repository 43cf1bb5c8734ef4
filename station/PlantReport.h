#pragma once
// The figures of a production report from a plant's server: every sum, count and percentile
// is made by the server (GROUP BY over the runs_started index's range), so that a report
// over a long period sends a few rows only.
#include "station/PlantHistory.h"
#include "station/ReportFigures.h"

#include <optional>
#include <string>

std::optional<ReportFigures> plantReportFigures(PlantHistory& plant, const ReportPeriod& period, int timeoutMs,
                                                std::string& error);
