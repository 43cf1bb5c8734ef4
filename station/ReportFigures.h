#pragma once
// The figures of a production report over a period, as the history's database adds them up:
// the report never reads the records one by one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The records a report covers: started at or after `since`, and before `until` when set
// (both "YYYY-MM-DDTHH:MM:SS.mmmZ").
struct ReportPeriod {
    std::string since;
    std::string until;

    bool operator==(const ReportPeriod&) const = default;
};

// Runs that reached a unit (refusals, cancelled and still running ones left out) and how
// many of them were confirmed.
struct YieldCount {
    int64_t runs = 0;
    int64_t confirmed = 0;

    bool operator==(const YieldCount&) const = default;
};

struct DayFigures {
    std::string day;         // "YYYY-MM-DD", UTC
    YieldCount yield;
    int64_t medianMs = 0;    // time per run of the day's counted runs
    int64_t p90Ms = 0;

    bool operator==(const DayFigures&) const = default;
};

struct HostFigures {
    std::string host;
    YieldCount yield;

    bool operator==(const HostFigures&) const = default;
};

struct HourFigures {
    int hour = 0;            // 0 to 23, UTC
    int64_t runs = 0;        // counted runs that started in that hour of any day

    bool operator==(const HourFigures&) const = default;
};

struct ReasonFigures {
    std::string reason;      // the stable code
    int64_t runs = 0;

    bool operator==(const ReasonFigures&) const = default;
};

// One release on one day: how many stations ran it and how many runs sent it.
struct ReleaseDayFigures {
    int64_t release = 0;
    std::string day;
    int64_t stations = 0;
    int64_t runs = 0;

    bool operator==(const ReleaseDayFigures&) const = default;
};

struct ReportFigures {
    YieldCount total;
    std::vector<DayFigures> days;              // oldest first
    std::vector<HostFigures> hosts;            // by name
    std::vector<HourFigures> hours;            // only hours with runs, in order
    std::vector<ReasonFigures> reasons;        // largest first, then by code
    std::vector<ReleaseDayFigures> releases;   // by release, then day

    bool operator==(const ReportFigures&) const = default;
};
