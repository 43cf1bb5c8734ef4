/*
 * Tallies a station's runs and renders them as a table for people or as a JSON object. add()
 * overwrites an identity's last result, so confirmed(), failures() and the yield judge a unit by
 * its latest run, while the run count and the times cover each run added. setFailureReason()
 * annotates a stored failure, so it has to follow add(). table() and json() read the same state
 * without changing it.
 */
#include "station/StationSummary.h"

#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/TranslatedText.h"
#include "station/WorkerWords.h"

#include <picojson.h>

#include <algorithm>
#include <cstdio>

namespace {
// A failure's key in words: "code -11" for a final status, else what ended the run
// ("aborted", "no-result"), in the words the workers' reasons have.
std::string failureText(const std::string& key)
{
    // A key made only of digits and minus signs is a status: "-11" becomes "code -11", while
    // "no-result" goes to refusalText().
    const bool status = !key.empty() && key.find_first_not_of("-0123456789") == std::string::npos;
    return status ? vlx::TranslateFormatIn("station summary", "code %s", key) : refusalText(key);
}
} // namespace

std::optional<double> yieldPercent(int confirmed, int finished)
{
    // Without a finished unit there is no yield, rather than one of 0 %; this also avoids dividing
    // by zero.
    if (finished <= 0) return std::nullopt;
    // Starting with 100.0 keeps the arithmetic in floating point: 7 of 8 gives 87.5, where 7 / 8
    // in integers would give 0.
    return 100.0 * confirmed / finished;
}

std::optional<std::string> yieldText(int confirmed, int finished)
{
    const auto percent = yieldPercent(confirmed, finished);
    if (!percent) return std::nullopt;
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.1f", *percent);
    return vlx::TranslateFormatIn("station summary", "%s %% of %s finished", std::string(figure),
                                  std::to_string(finished));
}

void StationSummary::add(const std::string& identity, bool confirmed, std::optional<int32_t> status, int64_t durationMs,
                         const std::string& failure)
{
    ++m_runs;
    m_totalMs += durationMs;
    m_longestMs = std::max(m_longestMs, durationMs);
    std::string key;
    // A final status takes precedence over the failure word, and "none" stands in when there is
    // neither, so a failed run has a non-empty key.
    if (!confirmed) key = status ? std::to_string(*status) : failure.empty() ? std::string("none") : failure;
    // Replaces the unit's earlier result along with its reason. A unit that fails with -11 and is
    // then confirmed counts as two runs but no longer appears among the failures.
    m_lastRun[identity] = LastRun{confirmed, key, {}, {}};
}

void StationSummary::setFailureReason(const std::string& identity, const std::string& reason, const std::string& text)
{
    const auto it = m_lastRun.find(identity);
    // An unknown identity or a confirmed unit is left alone, so a late reason cannot create a unit
    // or mark a good one.
    if (it == m_lastRun.end() || it->second.confirmed) return;
    it->second.reason = reason;
    it->second.reasonText = text;
}

int StationSummary::confirmed() const
{
    int n = 0;
    for (const auto& [identity, last] : m_lastRun) n += last.confirmed ? 1 : 0;
    return n;
}

// Counts units by their last run, so a unit that failed first and was confirmed on a retry is not
// in `failed`.
RunTally StationSummary::tally() const
{
    RunTally t;
    t.units = units();
    t.failed = units() - confirmed();
    t.refusals = m_refusals;
    t.aborted = m_aborted;
    return t;
}

std::map<std::string, int> StationSummary::failures() const
{
    std::map<std::string, int> out;   // "-11", "no-result", or "none" for a run without a final status
    for (const auto& [identity, last] : m_lastRun)
        if (!last.confirmed) ++out[last.failure];
    return out;
}

// Units finished per hour of the station's time; nothing before a minute has passed, when
// the figure would say little.
std::optional<double> StationSummary::unitsPerHour() const
{
    if (m_elapsedMs < 60'000 || m_runs == 0) return std::nullopt;
    // Units times the milliseconds in an hour, over the elapsed time: 30 units in 1,800,000 ms
    // give 60 per hour.
    return static_cast<double>(units()) * 3'600'000.0 / static_cast<double>(m_elapsedMs);
}

std::string StationSummary::table() const
{
    // The labels follow the locale's language; the figures stay in their columns.
    const auto row = [](const char* label, const std::string& value) {
        std::string text = "  " + vlx::Translate("station summary", label);
        // Pads the label to 14 bytes, or adds a single space when it is already that long, so
        // label and value never run together.
        text.resize(std::max<size_t>(text.size() + 1, 14), ' ');
        std::string padded = value;
        // Right-aligns short values to six places, the width the seconds and units/hour formats
        // use too; longer values are kept whole.
        if (padded.size() < 6) padded.insert(0, 6 - padded.size(), ' ');
        return text + padded + "\n";
    };
    const auto seconds = [](int64_t ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%6.1f s", static_cast<double>(ms) / 1000.0);
        return std::string(text);
    };
    std::string text = vlx::Translate("Station summary") + "\n";
    text += row("units", std::to_string(units()));
    text += row("runs", std::to_string(m_runs));
    text += row("confirmed", std::to_string(confirmed()));
    text += row("failed", std::to_string(units() - confirmed()));
    char line[96];
    for (const auto& [failure, count] : failures()) {
        // snprintf bounds the line to the buffer, so an overlong failure text is cut rather than
        // overflowing it.
        std::snprintf(line, sizeof line, "    %-14s %4d\n", failureText(failure).c_str(), count);
        text += line;
    }
    text += row("yield", yieldText(confirmed(), units()).value_or("-"));
    text += row("refused", std::to_string(m_refusals));
    text += row("mean time", meanMs() ? seconds(*meanMs()) : "-");
    // The longest run and the hourly rate appear only once an elapsed time is set; a rate still
    // missing then shows as "-".
    if (m_elapsedMs > 0) {
        text += row("longest", m_runs > 0 ? seconds(m_longestMs) : "-");
        const auto perHour = unitsPerHour();
        std::snprintf(line, sizeof line, "%6.0f", perHour.value_or(0.0));
        text += row("units/hour", perHour ? line : "-");
    }
    if (confirmed() < units()) {
        text += "  " + vlx::Translate("station summary", "failed units:") + "\n";
        for (const auto& [identity, last] : m_lastRun)
            if (!last.confirmed) {
                // Identities and reasons come from outside this class, so they are escaped before
                // they reach a screen.
                text += "    " + vlx::shownText(identity) + "  " + failureText(last.failure);
                // The reason is added only when it says more than the failure key already printed
                // on the line.
                if (!last.reason.empty() && last.reason != last.failure)
                    text += "  " + vlx::shownText(last.reason) + ": " + vlx::shownText(last.reasonText);
                text += "\n";
            }
    }
    return text;
}

std::string StationSummary::json(const std::optional<std::string>& history) const
{
    const auto number = [](double n) { return picojson::value(n); };
    picojson::object o;
    o["units"] = number(units());
    o["runs"] = number(m_runs);
    o["confirmed"] = number(confirmed());
    o["failed"] = number(units() - confirmed());
    picojson::object byFailure;
    // The raw keys, such as "-11" or "no-result", are kept here; only the table translates them,
    // so readers of the JSON do not depend on the locale.
    for (const auto& [failure, count] : failures()) byFailure[failure] = number(count);
    o["failures"] = picojson::value(std::move(byFailure));
    o["refused"] = number(m_refusals);
    // A figure that does not exist is written as null, which a reader can tell from a measured 0;
    // the longest time, hourly rate and history below follow the same rule.
    o["mean_ms"] = meanMs() ? number(static_cast<double>(*meanMs())) : picojson::value();
    o["longest_ms"] = m_runs > 0 ? number(static_cast<double>(m_longestMs)) : picojson::value();
    const auto perHour = unitsPerHour();
    o["units_per_hour"] = perHour ? number(*perHour) : picojson::value();
    o["elapsed_ms"] = number(static_cast<double>(m_elapsedMs));
    o["exit"] = number(exitStatus());
    o["history"] = history ? picojson::value(*history) : picojson::value();
    return picojson::value(std::move(o)).serialize();
}
