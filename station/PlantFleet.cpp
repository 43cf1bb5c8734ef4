// PlantHistory::fleet: one statement that the server answers with a row a unit.
#include "station/PlantHistory.h"

#include <type_traits>

namespace {

// How a listing reads the start of a run: the record's own reading of the column.
std::string startedRead()
{
    std::string read;
    runrecord::forEachField([&](const auto& f) {
        if constexpr (std::is_same_v<decltype(f.member), std::string RunRecord::*>)
            if (f.member == &RunRecord::startedUtc) read = f.postgresRead;
    });
    return read;
}

std::string textOr(const std::optional<std::string>& value) { return value.value_or(std::string()); }

} // namespace

// A unit's last confirmed run (DISTINCT ON takes the first row of each serial in the
// order given: the latest start, the greater id for two of the same instant) joined to every
// unit that has a run at all, so that a unit never confirmed is listed too. Runs without a
// unit (discovery found none) have no serial and are no unit.
std::string fleetStatement(bool withRelease)
{
    // The release column, or NULL where the release tables never added it.
    const std::string release = withRelease ? "release_id" : "NULL::bigint";
    return "WITH last AS ("
           " SELECT DISTINCT ON (serial) serial, " + startedRead() + " AS started, control_version, host,"
           " station_role, " + release + " AS release_id"
           " FROM vlx730.runs WHERE outcome = 'confirmed' AND serial <> ''"
           " ORDER BY serial, started_utc DESC, record_id DESC),"
           " units AS (SELECT DISTINCT serial FROM vlx730.runs WHERE serial <> '')"
           " SELECT u.serial, l.serial IS NOT NULL, l.control_version,"
           " l.started, l.host,"
           " l.station_role::text, l.release_id"
           " FROM units u LEFT JOIN last l ON l.serial = u.serial"
           " WHERE ($1::text IS NULL OR l.control_version IS DISTINCT FROM $1::text)"
           " AND ($2::bigint IS NULL OR l.release_id IS DISTINCT FROM $2::bigint)"
           " ORDER BY u.serial";
}

std::optional<std::vector<FleetUnit>> PlantHistory::fleet(const FleetFilter& filter, int timeoutMs, std::string& error)
{
    std::string state;
    // Whether the tables are there, and whether the release tables added their column.
    const auto found = m_server->query("SELECT to_regclass('vlx730.runs') IS NOT NULL, EXISTS (SELECT 1 FROM pg_attribute"
                                       " WHERE attrelid = to_regclass('vlx730.runs') AND attname = 'release_id'"
                                       " AND NOT attisdropped)",
                                       {}, timeoutMs, error, &state);
    if (!found) {
        error = failure(error);
        return std::nullopt;
    }
    if (found->at(0).at(0) != "t") {
        error = failure("no plant history here");
        return std::nullopt;
    }
    const bool withRelease = found->at(0).at(1) == "t";
    const std::vector<std::optional<std::string>> params = {
        filter.notOnVersion.empty() ? std::nullopt : std::optional<std::string>(filter.notOnVersion),
        filter.notOnRelease ? std::optional<std::string>(std::to_string(*filter.notOnRelease)) : std::nullopt};
    const auto rows =
        m_server->query(fleetStatement(withRelease), params, timeoutMs, error, &state);
    if (!rows) {
        error = failure(error);
        return std::nullopt;
    }
    std::vector<FleetUnit> units;
    units.reserve(rows->size());
    for (const auto& row : *rows) {
        FleetUnit unit;
        unit.serial = textOr(row.at(0));
        unit.confirmed = row.at(1) == "t";
        unit.controlVersion = textOr(row.at(2));
        unit.confirmedUtc = textOr(row.at(3));
        unit.host = textOr(row.at(4));
        unit.stationRole = textOr(row.at(5));
        if (row.at(6)) unit.releaseId = std::stoll(*row.at(6));
        units.push_back(std::move(unit));
    }
    return units;
}
