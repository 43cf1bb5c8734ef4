/*
 * Lists recorded runs from the local history or the plant's server, or sends the waiting ones to
 * that server. runHistoryCommand takes a flush first; otherwise it gets a vector of Listed from
 * plantRecords or localRecords and prints it as CSV, JSON or text, so the formatters need not know
 * the source. Both readers return nullopt on failure, with the reason in error, while an empty
 * list counts as success. The JSON and text formatters walk a record through
 * runrecord::forEachField, and the jsonOf and labelTextOf overloads turn each field's type into
 * output.
 */
#include "ui/terminal/HistoryCommand.h"

#include "platform/SerialText.h"
#include "platform/ShownText.h"
#include "platform/Text.h"

#include <picojson.h>

#include "station/HistoryCsv.h"
#include "station/HistoryForwarder.h"
#include "station/HistoryServerSetting.h"
#include "station/ExitStatus.h"
#include "station/PlantHistory.h"
#include "ui/terminal/ServerChoice.h"

#include <cctype>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <type_traits>

namespace {
constexpr int kExitNoRun = kExitRefused;
// --flush: the connection has the bound a run's forwarding has; the records then go out
// for as long as this.
constexpr int kFlushConnectTimeoutMs = 2'000;
constexpr int kFlushBudgetMs = 30'000;

// A record with the reason it was rejected. Only localRecords under --spool sets the reason; it
// stays unset for plant records.
struct Listed {
    RunRecord record;
    std::optional<std::string> rejectedWhy;
};

std::string historyPath(const TerminalOptions& opts)
{
    return opts.historyPath.empty() ? defaultHistoryPath() : opts.historyPath;
}

std::optional<std::vector<Listed>> plantRecords(const TerminalOptions& opts, std::string& error)
{
    const auto connection = givenOrMachineServer(opts.server, "history", error);
    if (!connection) return std::nullopt;
    const auto plant = PlantHistory::connect(*connection, kServerListingTimeoutMs, error, PlantHistory::Purpose::Read);
    if (!plant) return std::nullopt;
    // The braces fill PlantFilter by position, so their order must follow its members; the recall
    // filters are assigned by name.
    PlantFilter filter{opts.serial, opts.since, opts.host, opts.failedOnly};
    filter.release = opts.recallRelease;
    filter.controlVersion = opts.recallVersion;
    filter.imageSha256Prefix = opts.recallImageSha256;
    const auto records = plant->list(filter, kServerListingTimeoutMs, error);
    if (!records) return std::nullopt;
    std::vector<Listed> listed;
    for (const auto& r : *records) listed.push_back({r, std::nullopt});
    return listed;
}

std::optional<std::vector<Listed>> localRecords(const TerminalOptions& opts, std::string& error)
{
    bool missing = false;
    const auto history = RunHistory::openExisting(historyPath(opts), missing, error);
    if (!history) return std::nullopt;
    // Done before the listing, so that the records and the spool read below are those after the
    // change. The count goes to stderr, which keeps CSV or JSON on stdout parseable.
    if (opts.retry) {
        const auto again = history->retryRejected(error);
        if (!again) return std::nullopt;
        std::fprintf(stderr, "vlx730-update: %lld rejected records are sent again at the next forwarding\n",
                     static_cast<long long>(*again));
    }
    auto records = history->list(opts.serial, opts.since, error);
    if (!records) return std::nullopt;
    // Both stay empty without --spool, so a plain listing carries no rejection reasons even for
    // records that have one.
    std::set<std::string> unsent;
    std::map<std::string, std::string> rejected;
    if (opts.spool) {
        // Asks for the whole spool: with a smaller limit, waiting records beyond it would be
        // missing from unsent and drop out of the list.
        const auto spooled = history->unforwarded(std::numeric_limits<int>::max(), error);
        const auto refused = history->rejected(error);
        if (!spooled || !refused) return std::nullopt;
        for (const auto& u : *spooled) unsent.insert(u.record.id);
        for (const auto& j : *refused) rejected[j.unsent.record.id] = j.why;
    }
    std::vector<Listed> listed;
    for (auto& r : *records) {
        // Looked up before r is moved from at the end of the loop, since the move may empty its
        // id.
        const auto why = rejected.find(r.id);
        if (opts.spool && !unsent.count(r.id) && why == rejected.end()) continue;
        if ((!opts.host.empty() && r.host != opts.host) || (opts.failedOnly && !isFailedOutcome(r.outcome))) continue;
        listed.push_back({std::move(r), why == rejected.end() ? std::nullopt : std::optional<std::string>(why->second)});
    }
    return listed;
}

// Sends what waits in the spool to the station's server, now, and says what it sent.
int flush(const TerminalOptions& opts)
{
    std::string error;
    std::vector<std::string> warnings;
    const HistoryServerSetting setting = machineHistoryServer(warnings);
    for (const auto& warning : warnings) std::fprintf(stderr, "vlx730-update: %s\n", warning.c_str());
    if (setting.connection.empty()) {
        std::fprintf(stderr, "vlx730-update: history --flush: no plant server is set (VLX730_HISTORY_SERVER or "
                             "history-server in station.conf)\n");
        return kExitNoRun;
    }
    // An empty text means the setting can be used; a problem ends the command before the history
    // is opened.
    if (const std::string problem = connectionProblem(setting.connection); !problem.empty()) {
        std::fprintf(stderr, "vlx730-update: the history server set by %s is %s\n", setting.source.c_str(),
                     vlx::shownText(problem).c_str());
        return kExitNoRun;
    }
    bool missing = false;
    const auto history = RunHistory::openExisting(historyPath(opts), missing, error);
    if (!history) {
        std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(error).c_str());
        return kExitNoRun;
    }
    HistoryForwarder::Settings settings;
    settings.connection = setting.connection;
    settings.connectTimeoutMs = kFlushConnectTimeoutMs;
    HistoryForwarder forwarder(*history, settings);
    const auto result = forwarder.forwardPending(kFlushBudgetMs);
    std::printf("sent %d records to %s; %lld wait, %lld rejected\n", result.sent,
                vlx::shownText(forwarder.server()).c_str(), static_cast<long long>(result.unsent),
                static_cast<long long>(result.rejectedTotal));
    // A reason here gives exit status 1, while kExitNoRun means that no forwarding was attempted.
    // The counts above are printed either way.
    if (result.spooledWhy) {
        std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(*result.spooledWhy).c_str());
        return 1;
    }
    return 0;
}
} // namespace

int runHistoryCommand(const TerminalOptions& opts)
{
    if (opts.flush) return flush(opts);
    std::string error;
    const bool plant = !opts.server.empty() || opts.serverFromSettings;
    const auto records = plant ? plantRecords(opts, error) : localRecords(opts, error);
    if (!records) {
        std::fprintf(stderr, "vlx730-update: %s\n", vlx::shownText(error).c_str());
        return kExitNoRun;
    }
    // CSV is tested before JSON and takes the plain records, so rejection reasons do not appear in
    // it.
    if (opts.csv) {
        std::vector<RunRecord> plain;
        for (const auto& l : *records) plain.push_back(l.record);
        const std::string csv = historyCsv(plain);
        std::fwrite(csv.data(), 1, csv.size(), stdout);
        return 0;
    }
    for (const auto& l : *records)
        std::printf("%s\n", (opts.json ? historyRecordJson(l.record, l.rejectedWhy)
                                       : historyRecordText(l.record, l.rejectedWhy)).c_str());
    return 0;
}

// Accepts one to eight hex digits in either case: 12ab and 00012AB3 pass, while an empty text,
// nine digits or 12xz do not.
bool isSerialFilter(const std::string& text)
{
    if (text.empty() || text.size() > 8) return false;
    // isxdigit is undefined for most negative values, which a plain char can hold for bytes above
    // 127; the cast prevents that.
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

namespace {
picojson::value jsonOf(const std::string& text) { return picojson::value(text); }
picojson::value jsonOf(int64_t n) { return picojson::value(static_cast<double>(n)); }
picojson::value jsonOf(int n) { return picojson::value(static_cast<double>(n)); }
// Without this overload a bool would promote to int and come out as 1 or 0 instead of true or
// false.
picojson::value jsonOf(bool b) { return picojson::value(b); }
// Unwraps a set value and calls the overload for its type, or gives null. Those overloads must be
// declared above it: for built-in types, lookup from a template does not find later ones.
template <typename T> picojson::value jsonOf(const std::optional<T>& v)
{
    return v ? jsonOf(*v) : picojson::value();
}

std::string labelTextOf(const std::string& text) { return text; }
template <typename T> std::string labelTextOf(T n) requires std::is_integral_v<T> { return std::to_string(n); }
// Dereferences without a check, so the caller must ask isSet first, as historyRecordText does.
template <typename T> std::string labelTextOf(const std::optional<T>& v) { return labelTextOf(*v); }
} // namespace

std::string historyRecordJson(const RunRecord& r, const std::optional<std::string>& rejectedWhy)
{
    picojson::object o;
    // The body is compiled for the type of every field, even one skipped at run time, so a field
    // of a new type needs a jsonOf overload. A field without a JSON name is left out, and so is an
    // unset one marked jsonOnlyWhenSet; other empty optionals are written as null.
    runrecord::forEachField([&](const auto& f) {
        if (!f.json || (f.jsonOnlyWhenSet && !runrecord::isSet(f, r))) return;
        o[f.json] = jsonOf(r.*f.member);
    });
    const auto hex = vlx::serialHexOf(r.serial);
    o["serial_hex"] = hex ? picojson::value(*hex) : picojson::value();
    if (rejectedWhy) o["rejected"] = picojson::value(*rejectedWhy);
    return picojson::value(std::move(o)).serialize();
}

std::string historyRecordText(const RunRecord& r, const std::optional<std::string>& rejectedWhy)
{
    const std::string status = r.status ? std::to_string(*r.status) : std::string("-");
    // Three states: yes, no, and a dash when the record holds no value.
    const std::string advisory = r.advisory ? (*r.advisory ? "yes" : "no") : "-";
    // A serial in the form people know it; one that is no serial number as it was recorded.
    const std::string serial = r.serial.empty() ? "-" : vlx::serialHexOf(r.serial).value_or(r.serial);
    // The outcome column is as wide as its longest value ("not-confirmed"), so that a
    // `running` record stands out in a column of finished ones.
    std::string text = vlx::formatNarrow("%s  %-8s  port %-3d  status %-5s  %-13s  %7.1f s  version %s  "
                                         "image %lld bytes %.12s  advisory %s",
                                         r.startedUtc.c_str(), serial.c_str(), r.port, status.c_str(),
                                         r.outcome.empty() ? "-" : r.outcome.c_str(),
                                         static_cast<double>(r.durationMs) / 1000.0, r.controlVersion.c_str(),
                                         static_cast<long long>(r.imageSize), r.imageSha256.c_str(), advisory.c_str());
    // As with jsonOf, labelTextOf must accept each field's type, whether or not the field has a
    // label.
    runrecord::forEachField([&](const auto& f) {
        if (f.label && runrecord::isSet(f, r)) text += std::string("  ") + f.label + " " + labelTextOf(r.*f.member);
    });
    // The version the unit ran before, and what the check made of it; the check alone when
    // the unit did not say (or was not asked).
    if (r.versionCheck && r.fromVersion) {
        // With both values the text reads "from A (check, allowed by B)"; a previous version
        // without a check adds nothing.
        text += "  from " + *r.fromVersion + " (" + *r.versionCheck;
        if (r.downgradeAllowedBy) text += ", allowed by " + *r.downgradeAllowedBy;
        text += ")";
    } else if (r.versionCheck) {
        text += "  " + *r.versionCheck;
    }
    text += "  host " + r.host;
    if (!r.stationRole.empty()) text += "  role " + r.stationRole;
    if (rejectedWhy) text += "  rejected: " + *rejectedWhy;
    // The record's texts came from a unit, a control file, another station or the server:
    // one record stays one line, and nothing in it drives the terminal.
    return vlx::shownText(text);
}
