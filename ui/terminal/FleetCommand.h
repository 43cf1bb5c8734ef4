#pragma once
// `vlx730-update fleet`: every unit the plant's server has records of, with the firmware of
// its last confirmed run, as text, CSV or JSON lines.
#include "station/PlantFleet.h"
#include "ui/terminal/TerminalOptions.h"

#include <string>
#include <vector>

// The command; the exit status (0 listed, 2 a listing that could not be made).
int runFleetCommand(const TerminalOptions& opts);

// One unit as one line of text: its serial, then "version V  confirmed WHEN  host H  role R"
// and "release N" when it had one; a unit never confirmed reads "never confirmed".
std::string fleetUnitText(const FleetUnit& unit);
// One unit as one line of JSON: serial, serial_hex (null when the serial is no serial
// number), confirmed, control_version, started, host, station_role and release_id (null
// where the unit has no value).
std::string fleetUnitJson(const FleetUnit& unit);
// The units as CSV, with a header line: serial, confirmed (true or false),
// control_version, started_utc, host, station_role, release.
std::string fleetCsv(const std::vector<FleetUnit>& units);
