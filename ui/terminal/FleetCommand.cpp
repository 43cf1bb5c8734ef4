#include "ui/terminal/FleetCommand.h"

#include "platform/SerialText.h"
#include "platform/ShownText.h"
#include "station/ExitStatus.h"
#include "station/PlantHistory.h"
#include "ui/terminal/ServerChoice.h"

#include <picojson.h>

#include <cstdio>

namespace {

// A serial in the form people know it; one that is no serial number as it was recorded.
std::string shownSerial(const std::string& serial)
{
    return vlx::serialHexOf(serial).value_or(serial);
}

picojson::value textOrNull(bool set, const std::string& text)
{
    return set ? picojson::value(text) : picojson::value();
}

// A CSV cell (RFC 4180). The texts come from units and stations: control characters are
// escaped, and a cell a spreadsheet would take for a formula is quoted behind an apostrophe.
std::string csvCell(const std::string& text)
{
    const std::string value = vlx::shownText(text);
    const bool formula = !value.empty() && std::string("=+-@").find(value[0]) != std::string::npos;
    if (!formula && value.find_first_of(",\"") == std::string::npos) return value;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

} // namespace

std::string fleetUnitText(const FleetUnit& unit)
{
    std::string text = shownSerial(unit.serial);
    if (!unit.confirmed) return vlx::shownText(text + "  never confirmed");
    text += "  version " + unit.controlVersion + "  confirmed " + unit.confirmedUtc + "  host " + unit.host;
    if (!unit.stationRole.empty()) text += "  role " + unit.stationRole;
    if (unit.releaseId) text += "  release " + std::to_string(*unit.releaseId);
    // Every text came from a unit, a control file or a station: one unit stays one line.
    return vlx::shownText(text);
}

std::string fleetUnitJson(const FleetUnit& unit)
{
    picojson::object o;
    o["serial"] = picojson::value(unit.serial);
    const auto hex = vlx::serialHexOf(unit.serial);
    o["serial_hex"] = hex ? picojson::value(*hex) : picojson::value();
    o["confirmed"] = picojson::value(unit.confirmed);
    o["control_version"] = textOrNull(unit.confirmed, unit.controlVersion);
    o["started"] = textOrNull(unit.confirmed, unit.confirmedUtc);
    o["host"] = textOrNull(unit.confirmed, unit.host);
    o["station_role"] = textOrNull(unit.confirmed, unit.stationRole);
    o["release_id"] = unit.releaseId ? picojson::value(static_cast<double>(*unit.releaseId)) : picojson::value();
    return picojson::value(std::move(o)).serialize();
}

std::string fleetCsv(const std::vector<FleetUnit>& units)
{
    std::string csv = "serial,confirmed,control_version,started_utc,host,station_role,release\r\n";
    for (const auto& u : units) {
        csv += csvCell(u.serial) + "," + (u.confirmed ? "true" : "false") + "," + csvCell(u.controlVersion) + "," +
               csvCell(u.confirmedUtc) + "," + csvCell(u.host) + "," + csvCell(u.stationRole) + "," +
               (u.releaseId ? std::to_string(*u.releaseId) : std::string()) + "\r\n";
    }
    return csv;
}

int runFleetCommand(const TerminalOptions& opts)
{
    std::string error;
    const auto fail = [&] {
        std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(error).c_str());
        return kExitRefused;
    };
    const auto connection = givenOrMachineServer(opts.server, "fleet", error);
    if (!connection) return fail();
    const auto plant = PlantHistory::connect(*connection, kServerListingTimeoutMs, error, PlantHistory::Purpose::Read);
    if (!plant) return fail();
    const auto units = plant->fleet({opts.notOnVersion, opts.notOnRelease}, kServerListingTimeoutMs, error);
    if (!units) return fail();
    if (opts.csv) {
        const std::string csv = fleetCsv(*units);
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        return kExitConfirmed;
    }
    for (const auto& unit : *units)
        std::printf("%s\n", (opts.json ? fleetUnitJson(unit) : fleetUnitText(unit)).c_str());
    return kExitConfirmed;
}
