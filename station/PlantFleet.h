#pragma once
// The fleet as a plant's server knows it: each unit (by its serial as recorded) with the
// firmware its last confirmed run sent. The server picks each unit's last confirmed run
// itself, so a listing reads one row a unit, never the runs.
#include <cstdint>
#include <optional>
#include <string>

// One unit of the fleet. A unit the server has runs of, none of them confirmed, has
// `confirmed` false and nothing else but its serial.
struct FleetUnit {
    std::string serial;
    bool confirmed = false;
    std::string controlVersion;   // the control file's version its last confirmed run sent
    std::string confirmedUtc;     // when that run started, "YYYY-MM-DDTHH:MM:SS.mmmZ"
    std::string host;
    std::string stationRole;
    std::optional<int64_t> releaseId;   // the release whose image it sent; none outside a release
};

// Which units a fleet listing keeps; empty keeps all. Either one keeps the units whose last
// confirmed run is not that (other version, other or no release) and the units never
// confirmed.
struct FleetFilter {
    std::string notOnVersion;
    std::optional<int64_t> notOnRelease;
};

// The statement PlantHistory::fleet sends ($1: notOnVersion, $2: notOnRelease, NULL for
// none), for tables with the release column or without it; the benchmark explains its plan.
std::string fleetStatement(bool withRelease);
