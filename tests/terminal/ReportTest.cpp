// The production report: its figures against a local history of a known mix, the escaping
// of the records' texts, its two languages, and the command's options and exit statuses.
#include "station/HistoryReport.h"
#include "station/PlantReport.h"
#include "station/RunHistory.h"
#include "ui/terminal/ReportCommand.h"
#include "ui/terminal/ReportHtml.h"

#include "tests/common/ClusterTest.h"
#include "tests/common/JapaneseCatalog.h"
#include "tests/common/ReportMix.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::readFile;
using testsupport::ScratchFolder;
using testsupport::kMix;
using testsupport::kMixPeriod;
using testsupport::MixRun;
using testsupport::recordOf;
using testsupport::writeHistory;

// Writes the runs to a history in a scratch folder, opens it again and adds it up over kMixPeriod.
// Its checks are EXPECT because ASSERT does not compile in a function that returns a value. A
// failed open or query is therefore reported here with its error, and the caller gets empty
// figures whose own checks then fail too.
ReportFigures figuresOf(const std::vector<MixRun>& runs)
{
    // Declared before the history, so it is destroyed after it: the database is let go before its
    // folder.
    ScratchFolder folder("vlx-report");
    const std::string path = (folder.path() / "history.db").string();
    writeHistory(path, runs);
    std::string error;
    bool missing = false;
    auto history = RunHistory::openExisting(path, missing, error);
    EXPECT_TRUE(history) << error;
    // A history that did not open gives nullopt here instead of being dereferenced.
    const auto figures = history ? historyReportFigures(*history, kMixPeriod, error) : std::nullopt;
    EXPECT_TRUE(figures) << error;
    return figures.value_or(ReportFigures{});
}

// Each breakdown is checked against the same seven runs: 4 + 3 by day, 5 + 2 by host, 5 + 1 + 1 by
// hour and 4 + 3 by release. A change to kMix needs every number here worked out again.
TEST(Report, FiguresMatchTheRecords)
{
    const ReportFigures f = figuresOf(kMix);
    EXPECT_EQ(f.total.runs, 7);
    EXPECT_EQ(f.total.confirmed, 4);

    // The size checks are ASSERT because the lines after them index into the list.
    ASSERT_EQ(f.days.size(), 2u);
    EXPECT_EQ(f.days[0].day, "2026-12-16");
    EXPECT_EQ(f.days[0].yield.runs, 4);
    EXPECT_EQ(f.days[0].yield.confirmed, 3);
    // 10, 20, 30, 40 s: the median by nearest rank is the 2nd, the 90th percentile the 4th.
    EXPECT_EQ(f.days[0].medianMs, 20000);
    EXPECT_EQ(f.days[0].p90Ms, 40000);
    EXPECT_EQ(f.days[1].day, "2026-12-17");
    EXPECT_EQ(f.days[1].yield.runs, 3);
    EXPECT_EQ(f.days[1].yield.confirmed, 1);
    // Three runs: the nearest rank of the median is 1.5 rounded up, the 2nd, and of the 90th
    // percentile 2.7 rounded up, the 3rd and longest.
    EXPECT_EQ(f.days[1].medianMs, 6000);
    EXPECT_EQ(f.days[1].p90Ms, 7000);

    ASSERT_EQ(f.hosts.size(), 2u);
    EXPECT_EQ(f.hosts[0].host, "bench-1");
    EXPECT_EQ(f.hosts[0].yield.runs, 5);
    EXPECT_EQ(f.hosts[0].yield.confirmed, 3);
    EXPECT_EQ(f.hosts[1].yield.runs, 2);

    ASSERT_EQ(f.hours.size(), 3u);
    EXPECT_EQ(f.hours[0].hour, 6);
    EXPECT_EQ(f.hours[0].runs, 5);
    EXPECT_EQ(f.hours[1].hour, 7);
    EXPECT_EQ(f.hours[1].runs, 1);
    EXPECT_EQ(f.hours[2].hour, 8);
    EXPECT_EQ(f.hours[2].runs, 1);

    // Largest first; refusals have their reason too.
    ASSERT_EQ(f.reasons.size(), 3u);
    // The reasons are no split of the unconfirmed runs: the total leaves 7 - 4 = 3 of those, and
    // two reasons alone already make up 2 + 1, with unit-busy still to come.
    EXPECT_EQ(f.reasons[0].reason, "unit-removed");
    EXPECT_EQ(f.reasons[0].runs, 2);
    EXPECT_EQ(f.reasons[1].reason, "block-rejected");
    EXPECT_EQ(f.reasons[1].runs, 1);
    EXPECT_EQ(f.reasons[2].reason, "unit-busy");

    ASSERT_EQ(f.releases.size(), 2u);
    EXPECT_EQ(f.releases[0].release, 3);
    EXPECT_EQ(f.releases[0].day, "2026-12-16");
    EXPECT_EQ(f.releases[0].stations, 1);
    EXPECT_EQ(f.releases[0].runs, 4);
    // Only the count of stations tells the two releases' spread apart: release 3 ran on one
    // station, release 4 on two.
    EXPECT_EQ(f.releases[1].release, 4);
    EXPECT_EQ(f.releases[1].stations, 2);
    EXPECT_EQ(f.releases[1].runs, 3);
}

// A history that exists but holds no records is no error: figuresOf expects figures from it, with
// zero runs. The page then says so in words and draws no chart.
TEST(Report, AnEmptyPeriodSaysSo)
{
    const ReportFigures f = figuresOf({});
    EXPECT_EQ(f.total.runs, 0);
    const std::string html = reportHtml(f, {"/h.db", kMixPeriod, {}});
    EXPECT_NE(html.find("No unit ran in this period."), std::string::npos);
    EXPECT_NE(html.find("No releases in this period."), std::string::npos);
    EXPECT_EQ(html.find("<svg"), std::string::npos);
}

// Figures are filled in by hand, so hostile text reaches the page from three places: a host name,
// a failure reason and the path of the history.
TEST(Report, TextsFromRecordsAreEscaped)
{
    ReportFigures f;
    f.total = {1, 0};
    f.days = {{"2026-12-16", {1, 0}, 1000, 1000}};
    f.hosts = {{"<script>alert('x')</script>", {1, 0}}};
    f.reasons = {{"bad\"><img src=x>", 1}};
    const std::string html = reportHtml(f, {"/tmp/a&b<c>.db", kMixPeriod, {}});
    // The absence checks alone would also pass if the texts were dropped. The three checks after
    // them prove that the texts are still shown, and between them cover the escapes of <, >, &,
    // and both kinds of quote.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    // The escaped text still holds src=x as plain characters, so a search for a bare src= would
    // match it. The list of outside references below looks for src= followed by a quote instead.
    EXPECT_NE(html.find("bad&quot;&gt;&lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(html.find("/tmp/a&amp;b&lt;c&gt;.db"), std::string::npos);
    // Nothing is fetched from outside: no links, sources or imports.
    for (const char* outside : {"href=", "src=\"", "@import", "url(", "<link", "<script"})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
}

// Renders the same figures twice, before and after the Japanese catalog is in place, so only the
// language can make the difference.
TEST(Report, SpeaksTheLanguageInUse)
{
    ReportFigures f;
    f.total = {2, 1};
    f.days = {{"2026-12-16", {2, 1}, 1000, 2000}};
    f.reasons = {{"block-rejected", 1}};
    const std::string english = reportHtml(f, {"/h.db", kMixPeriod, {}});
    EXPECT_NE(english.find("Failures by reason"), std::string::npos);
    // One confirmed of two runs.
    EXPECT_NE(english.find("50.0 %"), std::string::npos);
    // Takes effect from its construction, so the English page has to be rendered above this line.
    testsupport::JapaneseCatalog japanese;
    const std::string html = reportHtml(f, {"/h.db", kMixPeriod, {}});
    EXPECT_NE(html.find("lang=\"ja\""), std::string::npos);
    EXPECT_NE(html.find("生産レポート"), std::string::npos);
    EXPECT_NE(html.find("理由別の失敗"), std::string::npos);
    EXPECT_NE(html.find("受け付けませんでした"), std::string::npos);  // the operator's text of block-rejected
    EXPECT_NE(html.find("block-rejected"), std::string::npos);         // and its code
    EXPECT_EQ(html.find("Failures by reason"), std::string::npos);
}

// The program itself: the options, the exit statuses, and the window's language rule (the
// C locale reads Japanese).
TEST(Report, CommandWritesTheFileAndRefusesBadOptions)
{
    ScratchFolder folder("vlx-report-cmd");
    const std::string history = (folder.path() / "history.db").string();
    writeHistory(history, kMix);
    const std::string out = (folder.path() / "report.html").string();
    const std::string program = VLX730_UPDATE_PATH;
    // Runs the program through the shell and gives its exit status, or -1 if the shell did not
    // exit normally. The arguments are not quoted, so the scratch paths must hold no spaces or
    // shell characters.
    const auto run = [&](const std::string& env, const std::string& args) {
        const int status = std::system((env + " " + program + " report " + args + " 2>/dev/null").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string given = "--history " + history + " --since 2026-12-16 --until 2026-12-18 --html " + out;
    ASSERT_EQ(run("LC_ALL=en_US.UTF-8", given), 0);
    // Read now, because the Japanese run below writes to the same file.
    const std::string english = readFile(out);
    EXPECT_NE(english.find("<dd>7</dd>"), std::string::npos);  // units run
    EXPECT_NE(english.find("57.1 %"), std::string::npos);                  // 4 of 7
    EXPECT_NE(english.find(history), std::string::npos);
    ASSERT_EQ(run("LC_ALL=C LANGUAGE=", given), 0);
    EXPECT_NE(readFile(out).find("生産レポート"), std::string::npos);

    // A missing option, a malformed or reversed date, a history that is not there and a page that
    // cannot be written share the status 2. The row for --help ends with 0.
    const std::vector<std::pair<std::string, int>> refused = {
        {"--history " + history + " --html " + out, 2},                                   // no --since
        {"--history " + history + " --since 2026-12-16", 2},                              // no --html
        {"--history " + history + " --since 16.12.2026 --html " + out, 2},                // not a date
        {"--history " + history + " --since 2026-12-16 --until 2026-12-15 --html " + out, 2},
        {"--history " + (folder.path() / "none.db").string() + " --since 2026-12-16 --html " + out, 2},
        {"--history " + history + " --since 2026-12-16 --html " + (folder.path() / "no/such/dir.html").string(), 2},
        {"--bogus", 2},
        {"--help", 0},
    };
    for (const auto& [args, status] : refused) EXPECT_EQ(run("LC_ALL=C", args), status) << args;
}

// The plant's server adds the same records up to the same figures. Its tables here have no
// releases, so the runs name none.
class PlantReport : public testsupport::ClusterTest {};

TEST_F(PlantReport, TheServerAddsTheSameFigures)
{
    // Without a database cluster the test ends here and checks nothing.
    if (noCluster()) return;
    std::vector<MixRun> mix = kMix;
    // Done on a copy; the expected figures further down are computed from this copy too, so both
    // sides lack releases.
    for (MixRun& run : mix) run.release.reset();
    const std::string connection = s_cluster->connection(s_cluster->createDatabase());
    std::string error;
    auto plant = PlantHistory::connect(connection, 5000, error);
    ASSERT_TRUE(plant) << error;
    std::vector<RunRecord> records;
    for (const MixRun& run : mix) {
        records.push_back(recordOf(run));
        // Each record gets an id of its own before it is stored.
        records.back().id = newRecordId();
    }
    std::vector<PlantHistory::Rejection> rejected;
    ASSERT_TRUE(plant->store(records, 5000, rejected, error)) << error;
    // The message is only evaluated when the check fails, so at(0) is not reached on an empty
    // list.
    ASSERT_TRUE(rejected.empty()) << rejected.at(0).why;
    const auto figures = plantReportFigures(*plant, kMixPeriod, 5000, error);
    ASSERT_TRUE(figures) << error;
    EXPECT_EQ(*figures, figuresOf(mix));
    // Pins the equality above to real figures: two empty results would also be equal.
    EXPECT_EQ(figures->total.runs, 7);

    // The header names the server without its password.
    ScratchFolder folder("vlx-report-plant");
    const std::string out = (folder.path() / "report.html").string();
    // A second, fresh database, which does not have the plant's tables, so that the command has
    // something to fail on while it holds a password.
    const std::string withPassword = s_cluster->connection(s_cluster->createDatabase(), "postgres", "s3cret-pw");
    // Single quotes keep the connection string one word for the shell; it must not hold a single
    // quote itself.
    const std::string command = std::string(VLX730_UPDATE_PATH) + " report --server '" + connection +
                                "' --since 2026-12-16 --until 2026-12-18 --html " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string html = readFile(out);
    EXPECT_NE(html.find("<dd>7</dd>"), std::string::npos);
    EXPECT_NE(html.find(describeServer(connection)), std::string::npos);
    // Any status but 0 will do. The error text goes to a file, which is then searched for the
    // password.
    EXPECT_EQ(std::system((std::string(VLX730_UPDATE_PATH) + " report --server '" + withPassword +
                           "' --since 2026-12-16 --html " + out + " 2>" + out + ".err").c_str()) == 0,
              false);  // a database without the plant's tables
    EXPECT_EQ(readFile(out + ".err").find("s3cret-pw"), std::string::npos);
}

} // namespace
