/*
 * Builds a production report by sending a chain of aggregate queries over the plant connection and
 * copying their few rows into one ReportFigures. The SQL is put together from shared fragments, so
 * the period, the outcomes that count and the UTC day mean the same in each section that uses
 * them. A local helper runs a statement and hands its rows to a lambda; the first failure ends the
 * chain, and no partly filled report is returned. The per-release query comes last because it
 * depends on a catalogue lookup made just before it.
 */
#include "station/PlantReport.h"

#include <cstdlib>

namespace {

using Row = PlantHistory::Row;

// The period is half open: for 06:00 to 14:00, a run started at exactly 14:00 belongs to the next
// period, so adjoining reports count no run twice.
constexpr char kInPeriod[] =
    " FROM vlx730.runs WHERE started_utc >= $1::timestamptz AND ($2::timestamptz IS NULL OR started_utc < $2::timestamptz)";
// Runs that reached a unit and ended: refusals and cancelled runs never touched one.
constexpr char kCounted[] = " AND outcome NOT IN ('refused', 'cancelled', 'running')";
constexpr char kYield[] = "count(*), count(*) FILTER (WHERE outcome = 'confirmed')";
// The day is taken in UTC whatever the session's time zone: a run started at 00:30 in a UTC+2
// plant counts for the day before.
constexpr char kDay[] = "to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD')";

// SQL NULL and a column the row lacks both read as an empty string.
std::string textAt(const Row& row, size_t column)
{
    return column < row.size() && row[column] ? *row[column] : std::string();
}

// Empty text gives 0, so a day whose runs all lack a duration shows percentiles of 0.
int64_t numberAt(const Row& row, size_t column) { return std::atoll(textAt(row, column).c_str()); }

// Reads the two adjacent columns that kYield selects, starting at `column`.
YieldCount yieldAt(const Row& row, size_t column) { return {numberAt(row, column), numberAt(row, column + 1)}; }

} // namespace

// `timeoutMs` applies to each statement on its own, and up to seven are sent, so the whole call
// may take several times as long.
std::optional<ReportFigures> plantReportFigures(PlantHistory& plant, const ReportPeriod& period, int timeoutMs,
                                                std::string& error)
{
    // An empty `until` is sent as NULL, which leaves the period open at its end; an empty string
    // would fail the cast to timestamptz.
    const std::vector<std::optional<std::string>> params{
        period.since, period.until.empty() ? std::nullopt : std::optional<std::string>(period.until)};
    // The reasons query uses kInPeriod without this filter, so refused and cancelled runs still
    // show their reasons there though they are left out of the yields.
    const std::string counted = std::string(kInPeriod) + kCounted;
    ReportFigures f;
    bool withReleases = false;
    // The catalogue lookup has no $1 or $2, and PostgreSQL rejects a statement sent with more
    // parameters than it uses, hence `periodParams`. A result without rows is a success and leaves
    // its section empty.
    const auto each = [&](const std::string& sql, const auto& take, bool periodParams = true) {
        const auto rows = plant.query(sql, periodParams ? params : decltype(params){}, timeoutMs, error);
        if (!rows) return false;
        for (const Row& row : *rows) take(row);
        return true;
    };
    // percentile_disc takes the first value whose rank reaches p * n: the nearest rank.
    const bool read =
        each(std::string("SELECT ") + kYield + counted, [&](const Row& r) { f.total = yieldAt(r, 0); }) &&
        each(std::string("SELECT ") + kDay + " AS day, " + kYield +
                 ", percentile_disc(0.5) WITHIN GROUP (ORDER BY duration_ms),"
                 " percentile_disc(0.9) WITHIN GROUP (ORDER BY duration_ms)" + counted + " GROUP BY day ORDER BY day",
             [&](const Row& r) { f.days.push_back({textAt(r, 0), yieldAt(r, 1), numberAt(r, 3), numberAt(r, 4)}); }) &&
        each(std::string("SELECT host, ") + kYield + counted + " GROUP BY host ORDER BY host",
             [&](const Row& r) { f.hosts.push_back({textAt(r, 0), yieldAt(r, 1)}); }) &&
        each("SELECT extract(hour FROM started_utc AT TIME ZONE 'UTC')::int AS hour, count(*)" + counted +
                 " GROUP BY hour ORDER BY hour",
             [&](const Row& r) { f.hours.push_back({static_cast<int>(numberAt(r, 0)), numberAt(r, 1)}); }) &&
        each(std::string("SELECT reason, count(*) AS n") + kInPeriod +
                 " AND reason IS NOT NULL AND outcome <> 'running' GROUP BY reason ORDER BY n DESC, reason",
             [&](const Row& r) { f.reasons.push_back({textAt(r, 0), numberAt(r, 1)}); }) &&
        // The release column comes with the release tables: without them no run names one.
        each("SELECT count(*) FROM pg_attribute WHERE attrelid = 'vlx730.runs'::regclass"
             " AND attname = 'release_id' AND NOT attisdropped",
             [&](const Row& r) { withReleases = numberAt(r, 0) > 0; }, false) &&
        (!withReleases ||
         each(std::string("SELECT release_id, ") + kDay + " AS day, count(DISTINCT host), count(*)" + counted +
                  " AND release_id IS NOT NULL GROUP BY release_id, day ORDER BY release_id, day",
              [&](const Row& r) {
                  // Hosts are distinct within one release and day only: two stations that run on
                  // both of two days give 2 and 2, which must not be added up to 4 stations.
                  f.releases.push_back({numberAt(r, 0), textAt(r, 1), numberAt(r, 2), numberAt(r, 3)});
              }));
    if (!read) return std::nullopt;
    return f;
}
