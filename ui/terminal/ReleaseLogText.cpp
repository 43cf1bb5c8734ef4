/*
 * Turns one row of the release log into text, with no input or output of its own. The line for
 * people is put together from the two helpers that name who made the change and its particulars,
 * and is escaped once, as a whole, at its end. The JSON form reads the row directly instead and
 * writes null where a value is absent.
 */
#include "ui/terminal/ReleaseLogText.h"

#include "platform/ShownText.h"
#include "station/JsonFields.h"

#include <picojson.h>

#include <cstdio>

namespace {

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    // The comma depends on `out` already holding text, so "A" and "B" give "A,B" with none at
    // either end.
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

} // namespace

std::string releaseChangedBy(const ReleaseLogEntry& e)
{
    if (e.login.empty()) return "the server";
    return e.actingRole.empty() ? e.login : e.login + " as " + e.actingRole;
}

std::string releaseLogDetail(const ReleaseLogEntry& e)
{
    // The server's own pause says its figures in its reason.
    if (e.change == "automatic-pause") return {};
    std::string out;
    const auto add = [&](const std::string& part) { out += (out.empty() ? "" : "; ") + part; };
    // A missing percentage reads as the whole group: groups A and B without one give "for A,B
    // (100%)".
    if (!e.groups.empty()) add("for " + joined(e.groups) + " (" + std::to_string(e.percent.value_or(100)) + "%)");
    if (e.pausePercent) {
        char threshold[64];
        // %g drops needless zeros, so 5.0 with 20 runs reads "pause at 5%/20", the form --pause-at
        // takes.
        std::snprintf(threshold, sizeof threshold, "pause at %g%%/%d", *e.pausePercent, e.pauseMinRuns.value_or(1));
        add(threshold);
    }
    if (!e.station.empty()) add("station " + e.station + ": " + e.fromGroup + " -> " + e.toGroup);
    return out;
}


std::string releaseLogJson(const ReleaseLogEntry& e)
{
    const auto textOrNull = [](const std::string& t) { return t.empty() ? picojson::value() : picojson::value(t); };
    using jsonfields::numberOrNull;
    picojson::object o;
    o["id"] = picojson::value(static_cast<double>(e.id));
    o["logged"] = picojson::value(e.loggedUtc);
    o["release"] = numberOrNull(e.releaseId);
    o["change"] = picojson::value(e.change);
    o["state"] = textOrNull(e.state);
    o["login"] = textOrNull(e.login);
    o["acting_role"] = textOrNull(e.actingRole);
    o["reason"] = textOrNull(e.reason);
    picojson::array groups;
    for (const auto& g : e.groups) groups.emplace_back(g);
    o["groups"] = e.groups.empty() ? picojson::value() : picojson::value(groups);
    o["percent"] = numberOrNull(e.percent);
    o["pause_percent"] = numberOrNull(e.pausePercent);
    o["pause_min_runs"] = numberOrNull(e.pauseMinRuns);
    o["station"] = textOrNull(e.station);
    o["from_group"] = textOrNull(e.fromGroup);
    o["to_group"] = textOrNull(e.toGroup);
    o["runs"] = numberOrNull(e.runs);
    o["failures"] = numberOrNull(e.failures);
    // picojson keeps an object's keys in a sorted map, so they come out in alphabetical order, not
    // in the order assigned above. Without the prettify argument the text stays on one line.
    return picojson::value(o).serialize();
}

std::string releaseLogLine(const ReleaseLogEntry& e)
{
    std::string line = e.loggedUtc + " ";
    line += e.releaseId ? "release " + std::to_string(*e.releaseId) + " " : std::string();
    line += e.change + (e.state.empty() ? "" : " (" + e.state + ")") + " by " + releaseChangedBy(e);
    if (!e.reason.empty()) line += ": " + e.reason;
    // An automatic pause has an empty detail, which must leave no dangling "; " behind its reason.
    if (const std::string detail = releaseLogDetail(e); !detail.empty()) line += "; " + detail;
    return vlx::shownText(line);
}
