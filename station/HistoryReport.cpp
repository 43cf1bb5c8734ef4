/*
 * Computes a period's run figures from the history's SQLite table with a fixed series of aggregate
 * queries. Shared text fragments build the queries, so the totals, days, hosts, hours and releases
 * count the same runs, while the reasons use a wider filter. Row callbacks copy each result into
 * one structure, which is returned only if every query succeeded.
 */
#include "station/HistoryReport.h"

#include <sqlite3.h>

namespace {

// The period's records (?1 since, ?2 until or empty).
constexpr char kInPeriod[] = "started_utc >= ?1 AND (?2 = '' OR started_utc < ?2)";
// Runs that reached a unit and ended: refusals and cancelled runs never touched one.
constexpr char kCounted[] = "outcome NOT IN ('refused', 'cancelled', 'running')";

std::string textAt(sqlite3_stmt* s, int column)
{
    // SQL NULL comes back as a null pointer, which must not reach the std::string constructor.
    const auto* text = sqlite3_column_text(s, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

YieldCount yieldAt(sqlite3_stmt* s, int column)
{
    // Relies on the column order of the `yield` fragment: the count first, the confirmed runs
    // right after it.
    return {sqlite3_column_int64(s, column), sqlite3_column_int64(s, column + 1)};
}

std::string where(const char* extra)
{
    // Callers append further AND terms or a GROUP BY, so an OR in `extra` needs its own
    // parentheses or it would escape the period.
    return std::string(" FROM runs WHERE ") + kInPeriod + " AND " + extra;
}

} // namespace

std::optional<ReportFigures> historyReportFigures(RunHistory& history, const ReportPeriod& period,
                                                  std::string& error)
{
    const std::vector<std::string> params{period.since, period.until};
    const std::string counted = where(kCounted);
    // The comparison yields 1 or 0, so its sum counts confirmed runs; over no rows the sum is
    // NULL, hence the coalesce.
    const std::string yield = "count(*), coalesce(sum(outcome = 'confirmed'), 0)";
    ReportFigures f;
    // Median and 90th percentile by nearest rank: the value at rank ceil(p * n) of the day.
    const std::string days =
        "WITH ranked AS (SELECT substr(started_utc, 1, 10) AS day, duration_ms, outcome,"
        " row_number() OVER (PARTITION BY substr(started_utc, 1, 10) ORDER BY duration_ms) AS n,"
        " count(*) OVER (PARTITION BY substr(started_utc, 1, 10)) AS total" + counted +
        ") SELECT day, " + yield + ", max(CASE WHEN n = (total + 1) / 2 THEN duration_ms END),"
        " max(CASE WHEN n = (9 * total + 9) / 10 THEN duration_ms END) FROM ranked GROUP BY day ORDER BY day";
    // The first query that fails ends the chain.
    const bool read =
        history.eachRowOf("SELECT " + yield + counted, params,
                        [&](sqlite3_stmt* s) { f.total = yieldAt(s, 0); }, error) &&
        history.eachRowOf(days, params, [&](sqlite3_stmt* s) {
            // Integer division rounds the ranks up: with 11 runs, the median is rank 12 / 2 = 6
            // and the 90th percentile rank 108 / 10 = 10.
            f.days.push_back({textAt(s, 0), yieldAt(s, 1), sqlite3_column_int64(s, 3), sqlite3_column_int64(s, 4)});
        }, error) &&
        history.eachRowOf("SELECT host, " + yield + counted + " GROUP BY host ORDER BY host", params,
                        [&](sqlite3_stmt* s) { f.hosts.push_back({textAt(s, 0), yieldAt(s, 1)}); }, error) &&
        history.eachRowOf("SELECT CAST(substr(started_utc, 12, 2) AS INTEGER) AS hour, count(*)" + counted +
                            " GROUP BY hour ORDER BY hour",
                        params, [&](sqlite3_stmt* s) {
                            // Hours without a counted run get no entry.
                            f.hours.push_back({sqlite3_column_int(s, 0), sqlite3_column_int64(s, 1)});
                        }, error) &&
        history.eachRowOf("SELECT reason, count(*) AS runs" + where("reason IS NOT NULL AND outcome <> 'running'") +
                            " GROUP BY reason ORDER BY runs DESC, reason",
                        params, [&](sqlite3_stmt* s) {
                            // Refused and cancelled runs count here too, since their reasons
                            // matter even without a unit touched.
                            f.reasons.push_back({textAt(s, 0), sqlite3_column_int64(s, 1)});
                        }, error) &&
        history.eachRowOf("SELECT release_id, substr(started_utc, 1, 10) AS day, count(DISTINCT host), count(*)" +
                            counted + " AND release_id IS NOT NULL GROUP BY release_id, day ORDER BY release_id, day",
                        params, [&](sqlite3_stmt* s) {
                            f.releases.push_back({sqlite3_column_int64(s, 0), textAt(s, 1),
                                                  sqlite3_column_int64(s, 2), sqlite3_column_int64(s, 3)});
                        }, error);
    if (!read) return std::nullopt;
    return f;
}
