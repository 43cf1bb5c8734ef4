/*
 * Lists the units a plant server knows and prints them as text, JSON lines or CSV. runFleetCommand
 * picks the connection, opens it for reading, asks for the fleet with the two exclusion filters
 * and hands the result to one of three formatters, which only build strings. The steps before the
 * printing report failure through one shared error text, and the command then ends with
 * kExitRefused.
 */
#include "ui/terminal/FleetCommand.h"

#include "platform/SerialText.h"
#include "platform/ShownText.h"
#include "station/HistoryCsv.h"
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

} // namespace

std::string fleetUnitText(const FleetUnit& unit)
{
    std::string text = shownSerial(unit.serial);
    // Returns before the version, time and host are read, so an unconfirmed unit's line holds its
    // serial and these words alone.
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
    // JSON numbers are doubles here, so a release id stays exact up to 2^53. An unset id becomes
    // null and can't be confused with release 0.
    o["release_id"] = unit.releaseId ? picojson::value(static_cast<double>(*unit.releaseId)) : picojson::value();
    return picojson::value(std::move(o)).serialize();
}

// Unlike the JSON, a row takes the fields as they are held even when confirmed is false. An unset
// release leaves the last column empty.
std::string fleetCsv(const std::vector<FleetUnit>& units)
{
    std::string csv = "serial,confirmed,control_version,started_utc,host,station_role,release\r\n";
    for (const auto& u : units) {
        csv += csvField(u.serial) + "," + (u.confirmed ? "true" : "false") + "," + csvField(u.controlVersion) + "," +
               csvField(u.confirmedUtc) + "," + csvField(u.host) + "," + csvField(u.stationRole) + "," +
               (u.releaseId ? std::to_string(*u.releaseId) : std::string()) + "\r\n";
    }
    return csv;
}

int runFleetCommand(const TerminalOptions& opts)
{
    std::string error;
    // Captures error by reference, so each call prints the text that the step just before it left
    // there.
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
    // CSV wins when JSON is asked for too. An empty fleet is a success and still prints the header
    // line.
    if (opts.csv) {
        const std::string csv = fleetCsv(*units);
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        return kExitConfirmed;
    }
    for (const auto& unit : *units)
        std::printf("%s\n", (opts.json ? fleetUnitJson(unit) : fleetUnitText(unit)).c_str());
    return kExitConfirmed;
}
