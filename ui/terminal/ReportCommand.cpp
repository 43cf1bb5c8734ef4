/*
 * Reads the figures of a period from a local history database or from the plant's server, and
 * writes them out as one HTML file. The options are parsed and checked first, then exactly one of
 * the two sources is read, and only then is the page built and the output file opened. Both
 * sources deliver the same ReportFigures, so nothing after the choice depends on where they came
 * from. Each failure ends in a message on stderr and the refused exit status.
 */
#include "ui/terminal/ReportCommand.h"

#include "cmdline/OptionRules.h"
#include "cmdline/OptionTable.h"
#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/UtcTime.h"
#include "station/ExitStatus.h"
#include "station/HistoryReport.h"
#include "station/PlantConnection.h"
#include "station/PlantReport.h"
#include "station/RunHistory.h"
#include "ui/terminal/ReportHtml.h"
#include "ui/terminal/ServerChoice.h"

#include <cstdio>
#include <fstream>
#include <optional>

namespace {

const char kUsage[] =
    "Usage: vlx730-update report [--server URL | --history PATH] --since DATE [--until DATE] --html FILE\n"
    "\n";

const char kIntro[] =
    "report: the production report of a period as one HTML file: yield per day and per station,\n"
    "units per hour, time per run, failures by reason and each release's rollout, each chart\n"
    "with its figures. Exit status 0 written, 2 bad option, history unreadable or file unwritable.\n";

// Filled by the option table. An empty text means that the option was not given, which the command
// relies on for its defaults and its checks for needed options.
struct Options {
    std::string server;        // the plant's server; empty: the local history
    std::string historyPath;   // empty: the default history database
    std::string since;
    std::string until;
    std::string htmlPath;
    bool help = false;
};

using Option = vlxcli::Option<Options>;
using vlxcli::Wording;

// A date as history --since takes it, normalised for comparison with the records' times.
Option dateOption(const char* name, std::string Options::*field, const char* help)
{
    // The returned text is the complaint, and an empty one accepts the value. The lambda outlives
    // this call inside the static table, so it copies `name` and `field`; `name` is a bare pointer
    // and must point to text that lasts, as the literals below do.
    return vlxcli::valued<Options>(name, "DATE", help, [name, field](Options& o, const std::string& v, const Wording& w) {
        const auto date = vlx::normaliseUtcTime(v);
        if (!date)
            return w("%s needs an ISO 8601 date or date-time in UTC (e.g. 2026-12-16 or 2026-12-16T06:30:00Z), "
                     "got \"%s\"", name, v);
        o.*field = *date;
        return std::string();
    });
}

const vlxcli::OptionTable<Options>& reportOptionTable()
{
    // Built once, at the first call, and shared by the parser and the usage text, so the help
    // lists the same options that are accepted.
    static const vlxcli::OptionTable<Options> table = [] {
        vlxcli::OptionTable<Options> t;
        t.options = {
            vlxcli::text("--server", "URL", &Options::server, "report the plant's server's runs (a libpq URL)"),
            vlxcli::text("--history", "PATH", &Options::historyPath, "the history database to read"),
            dateOption("--since", &Options::since,
                       "the runs that started at or after DATE (ISO 8601 date or\ndate-time, UTC)"),
            dateOption("--until", &Options::until, "only the runs that started before DATE"),
            vlxcli::text("--html", "FILE", &Options::htmlPath, "write the report to FILE"),
            vlxcli::helpOption<Options>(nullptr),
        };
        // Without this rule a given --history would be silently ignored, since a non-empty server
        // wins when the source is chosen.
        t.rules = {vlxcli::excludes({"--server"}, {"--history"}, "--server and --history exclude each other")};
        t.unknownArgument = "report: unknown argument: %s";
        return t;
    }();
    return table;
}

int refuse(const std::string& why)
{
    std::fprintf(stderr, "vlx730-update: report: %s\n", vlx::shownText(why).c_str());
    return kExitRefused;
}

// The report speaks as the window does: a locale without a language of its own gets the
// Japanese texts, as the window's do.
void useWindowLanguage()
{
    if (vlx::CurrentLanguage().empty()) vlx::UseLanguageCatalog("ja");
}

std::optional<ReportFigures> localFigures(const Options& o, const ReportPeriod& period, std::string& source,
                                          std::string& error)
{
    source = o.historyPath.empty() ? defaultHistoryPath() : o.historyPath;
    // openExisting reports a missing database separately, but here that ends like an unreadable
    // one: no figures, with `error` saying why.
    bool missing = false;
    const auto history = RunHistory::openExisting(source, missing, error);
    if (!history) return std::nullopt;
    return historyReportFigures(*history, period, error);
}

// The server is named by its user, host, port and database: never by its password.
std::optional<ReportFigures> plantFigures(const Options& o, const ReportPeriod& period, std::string& source,
                                          std::string& error)
{
    // Checked before connecting, so a malformed URL is refused without any network wait. The
    // problem's text must read on from "the server is ".
    if (const std::string problem = connectionProblem(o.server); !problem.empty()) {
        error = "the server is " + problem;
        return std::nullopt;
    }
    source = describeServer(o.server);
    const auto plant = PlantHistory::connect(o.server, kServerListingTimeoutMs, error, PlantHistory::Purpose::Read);
    if (!plant) return std::nullopt;
    auto figures = plantReportFigures(*plant, period, kServerListingTimeoutMs, error);
    // The error may quote connection details, so it passes through redactSecrets together with the
    // URL before the caller prints it.
    if (!figures) error = redactSecrets("history server " + source + ": " + error, o.server);
    return figures;
}

} // namespace

std::string reportUsage()
{
    // Only the intro is translated; the synopsis reads the same in every language.
    std::string text = kUsage;
    text += vlx::Translate(kIntro);
    text += vlxcli::optionHelp(reportOptionTable().options);
    return text;
}

int runReportCommand(const std::vector<std::string>& args)
{
    Options o;
    std::string error;
    if (!vlxcli::parseOptions(reportOptionTable(), args, 0, o, error)) {
        std::fprintf(stderr, "vlx730-update: %s (vlx730-update report --help)\n", error.c_str());
        return kExitRefused;
    }
    // Comes before the checks for needed options, so `report --help` works alone.
    if (o.help) {
        std::fputs(reportUsage().c_str(), stdout);
        return kExitConfirmed;
    }
    if (o.since.empty()) return refuse(vlx::Translate("--since DATE is needed"));
    if (o.htmlPath.empty()) return refuse(vlx::Translate("--html FILE is needed"));
    // Both dates were normalised when parsed, so comparing them as text compares them as times.
    // The end is exclusive: --since and --until both at 2026-12-16 would cover nothing, and are
    // refused.
    if (!o.until.empty() && o.until <= o.since) return refuse(vlx::Translate("--until must come after --since"));

    const ReportPeriod period{o.since, o.until};
    std::string source;
    const auto figures = o.server.empty() ? localFigures(o, period, source, error)
                                          : plantFigures(o, period, source, error);
    if (!figures) return refuse(error);

    // Must come before reportHtml, which translates while it builds. The refusals above are worded
    // before this switch, the one below after it.
    useWindowLanguage();
    const std::string html = reportHtml(*figures, {source, period, {}});
    // Opened only once the page is complete, so a refusal above leaves an earlier report of that
    // name untouched. From here on the old contents are gone.
    std::ofstream out(o.htmlPath, std::ios::binary | std::ios::trunc);
    out << html;
    // Closing flushes the buffer and records a failure in the stream's state. Left to the
    // destructor, a full disk would go unnoticed by the check below.
    out.close();
    if (!out) return refuse(vlx::Translate("cannot write ") + o.htmlPath);
    return kExitConfirmed;
}
