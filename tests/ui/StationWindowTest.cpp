// The station window over virtual units on the umockdev bed, on Qt's offscreen platform:
// four units, one of which fails a block and one of which is pulled out mid-transfer. The
// tiles, counters, records and the day's CSV are checked through what the widgets carry.
#include "sim/TestImage.h"
#include "sim/VirtualUnit.h"
#include "station/RunFailure.h"
#include "station/HistoryCsv.h"
#include "station/RunHistory.h"
#include "tests/common/SampleRecord.h"
#include "tests/common/ScratchFolder.h"
#include "tests/common/SignedPackages.h"
#include "tests/common/StationTestBed.h"
#include "tests/ui/QtTestSupport.h"
#include "ui/station/OperatorNames.h"
#include "ui/station/StationWindow.h"
#include "ui/station/TileWidget.h"
#include "ui/station/TodayRunsTable.h"
#include "ui/station/WorkerProgram.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/UtcTime.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QTableView>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace {

using namespace std::chrono_literals;

// What a tile showed, each time its state changed.
struct Shown {
    QString state;
    QString serial;
    QString word;
    QString detail;
    // A unit can keep the state pass while this turns from false to true, so it counts as a change
    // of its own in the recorder.
    bool takeOut = false;
};

class TileRecorder final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "changes") {
            const int slot = watched->property("slot").toInt();
            Shown s{watched->property("state").toString(), watched->property("serial").toString(),
                    watched->property("word").toString(), watched->property("detail").toString(),
                    watched->property("takeOut").toBool()};
            auto& list = seen[slot];
            if (list.empty() || list.back().state != s.state || list.back().takeOut != s.takeOut) list.push_back(s);
        }
        return false;
    }
    // The slot whose tile showed this serial with this state; 0 when none did.
    int slotWith(const QString& serial, const QString& state) const
    {
        for (const auto& [slot, list] : seen)
            for (const auto& s : list)
                if (s.serial == serial && s.state == state) return slot;
        return 0;
    }
    std::map<int, std::vector<Shown>> seen;

    // Every tile's states, for failure messages.
    std::string describe() const
    {
        std::string all;
        for (const auto& [slot, list] : seen) {
            all += "slot " + std::to_string(slot) + ":";
            for (const auto& s : list)
                all += " " + s.serial.toStdString() + "/" + s.state.toStdString() + (s.takeOut ? "/out" : "");
            all += "\n";
        }
        return all;
    }
};

class StationWindowTest : public testsupport::StationTestBed {
protected:
    StationWindowTest() : StationTestBed("vlx-station-window") {}

    void SetUp() override
    {
        prepareTheBench();
        m_opts.packageDir = m_dir.string();
        m_opts.gang = 4;
        m_opts.historyPath = m_history.string();
        m_opts.workerProgram = VLX730_UPDATE_PATH;
        m_opts.batchTarget = 3;
        m_opts.historyServer = "";
    }
    void TearDown() override
    {
        ::unsetenv("VLX730_TIME_SCALE");
        ::unsetenv("XDG_CONFIG_HOME");
    }

    QWidget* tile(StationWindow& w, int slot) { return w.findChild<QWidget*>(QStringLiteral("tile%1").arg(slot)); }
    // `recorder` sees every state the window's tiles show.
    void recordTiles(StationWindow& w, TileRecorder& recorder)
    {
        for (int slot = 1; slot <= m_opts.gang; ++slot) tile(w, slot)->installEventFilter(&recorder);
    }

    // The package of `opts` for `session`, whose history is opened first; nothing, with the
    // reason as a failure, when either fails.
    std::optional<StationPackage> openHistoryAndPackage(StationSession& session, const StationOptions& opts)
    {
        std::string error;
        if (!session.openHistory(error)) {
            ADD_FAILURE() << error;
            return std::nullopt;
        }
        auto package = loadStationPackage(opts.packageDir, opts.trustedKeysDir, session.config(), error);
        if (!package) ADD_FAILURE() << error;
        return package;
    }

    // Starts `session` on `package` and shows both in `window`; `ended` turns true once the
    // session has ended.
    bool startShown(StationSession& session, StationWindow& window, const StationPackage& package, bool& ended)
    {
        // The window's own answer to the end (close, or stay after the operator's stop) first.
        session.onEnded = [windowEnded = session.onEnded, &ended] {
            if (windowEnded) windowEnded();
            ended = true;
        };
        std::string error;
        if (!session.start(package, error)) {
            ADD_FAILURE() << error;
            return false;
        }
        window.showPackage(package);
        window.show();
        return true;
    }

    // A session on the fixture's options with its history open, and its window.
    struct Station {
        explicit Station(StationWindowTest& test) : session(test.m_opts, readStationConfig())
        {
            package = test.openHistoryAndPackage(session, test.m_opts);
            window.emplace(session, test.m_opts);
        }
        StationSession session;
        std::optional<StationPackage> package;
        std::optional<StationWindow> window;
        bool ended = false;
    };
    // Starts `s` on its package and shows its window; false when either is missing.
    bool startShown(Station& s) { return s.package && startShown(s.session, *s.window, *s.package, s.ended); }

    // The window's notices, one text.
    static QString notices(StationWindow& w)
    {
        QString all;
        const auto* list = w.findChild<QListWidget*>(QStringLiteral("notices"));
        for (int i = 0; i < list->count(); ++i) all += list->item(i)->text() + QLatin1Char('\n');
        return all;
    }
    // The first tile that shows `serial`, with the state it shows; 0 when none does.
    int slotShowing(StationWindow& w, const QString& serial, const QString& state)
    {
        for (int slot = 1; slot <= m_opts.gang; ++slot)
            if (tile(w, slot)->property("serial").toString() == serial && tile(w, slot)->property("state").toString() == state)
                return slot;
        return 0;
    }

    // The rows of the window's table of today's runs, once it has read the history, each as
    // its cells' texts.
    static std::vector<QStringList> todayRows(StationWindow& w)
    {
        const auto* table = w.findChild<TodayRunsTable*>(QStringLiteral("todayRuns"));
        EXPECT_TRUE(WaitUntil([&] { return !table->reading(); }, 10000));
        const QAbstractItemModel* m = w.findChild<QTableView*>(QStringLiteral("todayRunsView"))->model();
        std::vector<QStringList> rows;
        for (int row = 0; row < m->rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < m->columnCount(); ++column) cells << m->index(row, column).data().toString();
            rows.push_back(cells);
        }
        return rows;
    }
    static std::string describe(const std::vector<QStringList>& rows)
    {
        std::string all;
        for (const auto& row : rows) all += row.join(QStringLiteral(" | ")).toStdString() + "\n";
        return all;
    }

    StationOptions m_opts;
};

// A day of runs at one station, on 16 December 2026 local time, after a run of the evening
// before; the station's clock says noon of that day while the clock lives.
class StationDay {
public:
    static QDateTime at(const char* localTime)
    {
        return QDateTime(QDate(2026, 12, 16), QTime::fromString(QString::fromLatin1(localTime)));
    }
    StationDay() : m_clock(1'000'000, at("12:00:00").toSecsSinceEpoch()), m_installed(m_clock) {}

    // A run that started at `localTime` on that day ("-" before it: the evening before).
    static RunRecord run(const char* localTime, const char* serial, const char* outcome, std::optional<int> slot,
                         const char* lot = "LOT-7", std::optional<std::string> refusal = std::nullopt)
    {
        const bool before = localTime[0] == '-';
        const QDateTime started = before ? at(localTime + 1).addDays(-1) : at(localTime);
        RunRecord r = testsupport::record(serial, vlx::formatUtcMs(started.toMSecsSinceEpoch()),
                                          std::string(outcome) == "confirmed" ? std::optional<int32_t>(0)
                                                                              : std::optional<int32_t>(-3));
        r.outcome = outcome;
        r.slot = slot;
        r.lot = lot;
        r.refusal = std::move(refusal);
        if (r.outcome == "refused") r.status.reset();
        return r;
    }
    // The runs of the fixture: passes, failures (one that names its reason), a unit refused
    // and a package refused.
    static std::vector<RunRecord> mix()
    {
        std::vector<RunRecord> day{run("-23:59:00", "00000B00", "confirmed", 1),
                                   run("08:00:00", "00000B01", "confirmed", 1, "LOT-6"),
                                   run("08:05:00", "00000B02", "not-confirmed", 2),
                                   run("08:10:00", "00000B03", "refused", 3, "LOT-7", "unit-busy"),
                                   run("08:12:00", "", "refused", std::nullopt, "LOT-7", "key-untrusted"),
                                   run("08:15:00", "00000B04", "confirmed", 2),
                                   run("08:20:00", "00000B05", "no-result", 4)};
        day[2].reason = "block-rejected";
        return day;
    }
    static void write(const std::string& historyPath, std::vector<RunRecord> records)
    {
        std::string why;
        const auto history = RunHistory::open(historyPath, why);
        ASSERT_TRUE(history) << why;
        for (auto& r : records) ASSERT_TRUE(history->append(r, why)) << why;
    }

private:
    vlx::ManualClock m_clock;
    vlx::ScopedClock m_installed;
};

TEST_F(StationWindowTest, FourUnitsOneFailingOnePulledShowOnTheirTilesCountersRecordsAndCsv)
{
    const FourUnits units = addFourUnitsOneFailingOnePulled();
    vlxsim::Unit &first = units.first, &failing = units.failing, &pulled = units.pulled, &last = units.last;

    StationSession session(m_opts, readStationConfig());
    const auto package = openHistoryAndPackage(session, m_opts);
    ASSERT_TRUE(package);
    StationWindow window(session, m_opts);
    TileRecorder recorder;
    for (int slot = 1; slot <= 4; ++slot) tile(window, slot)->installEventFilter(&recorder);
    bool ended = false;
    ASSERT_TRUE(startShown(session, window, *package, ended));

    // The header: title, version and the first 12 digits of the image's SHA-256, all of it on hover.
    const auto* digest = window.findChild<QLabel*>(QStringLiteral("imageDigest"));
    EXPECT_EQ(digest->text(), QStringLiteral("SHA-256 ") + QString::fromStdString(package->digest.sha256.substr(0, 12)));
    EXPECT_EQ(digest->toolTip().toStdString(), package->digest.sha256);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("signer"))->text(), QStringLiteral("unsigned"));
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("packageTitle"))->text().contains(QStringLiteral("1.00")));

    ASSERT_TRUE(WaitUntil([&] { return first.counters().blocksAccepted > 0; }, 20000));
    // Each unit is plugged in once the station has opened the one before it.
    for (auto* u : {&failing, &pulled, &last}) {
        u->replug();
        ASSERT_TRUE(WaitUntil([&] { return u->counters().serialOpens > 0; }, 20000)) << std::hex << u->serial();
    }
    const auto finished = [&](const char* serial) {
        return recorder.slotWith(QString::fromLatin1(serial), QStringLiteral("pass")) ||
               recorder.slotWith(QString::fromLatin1(serial), QStringLiteral("fail"));
    };
    ASSERT_TRUE(WaitUntil([&] { return finished("00000A01") && finished("00000A02") && finished("00000A03") && finished("00000A04"); },
                          60000))
        << recorder.describe();

    // Confirmed units stay on their tiles as PASS until taken out; the failed one stays red with its code.
    for (const char* serial : {"00000A01", "00000A04"}) {
        const int slot = recorder.slotWith(QString::fromLatin1(serial), QStringLiteral("pass"));
        ASSERT_GT(slot, 0) << serial << "\n" << recorder.describe();
        EXPECT_TRUE(WaitUntil([&] { return tile(window, slot)->property("takeOut").toBool(); }, 5000)) << serial;
        EXPECT_EQ(tile(window, slot)->property("word").toString(), QStringLiteral("PASS"));
        EXPECT_TRUE(tile(window, slot)->property("detail").toString().startsWith(QStringLiteral("take out")));
    }
    const int failedSlot = recorder.slotWith(QStringLiteral("00000A02"), QStringLiteral("fail"));
    ASSERT_GT(failedSlot, 0);
    EXPECT_EQ(tile(window, failedSlot)->property("state").toString(), QStringLiteral("fail"));
    EXPECT_EQ(tile(window, failedSlot)->property("word").toString(), QStringLiteral("FAIL"));
    // What happened and what to do, in words; the history holds its status (below). Blocks
    // count from 1: the unit refused its third.
    const QString rejected = QStringLiteral("The unit rejected block 3 of 10 (3 tries). Check the cable, then update again.");
    const QString failedDetail = tile(window, failedSlot)->property("detail").toString();
    EXPECT_TRUE(failedDetail.startsWith(QStringLiteral("take out — ") + rejected)) << failedDetail.toStdString();
    // A click on the tile opens its log: the run's phases, its reason and the unit's box text.
    QTest::mouseClick(tile(window, failedSlot), Qt::LeftButton);
    auto* log = window.findChild<QDialog*>(QStringLiteral("slotLog"));
    ASSERT_NE(log, nullptr);
    const QString logText = log->findChild<QPlainTextEdit*>()->toPlainText();
    EXPECT_TRUE(logText.contains(QStringLiteral("unit 00000A02")) && logText.contains(QStringLiteral("transfer")) &&
                logText.contains(QStringLiteral("fail block-rejected block=3/10 tries=3\n") + rejected))
        << logText.toStdString();
    log->close();

    // The pulled unit failed, and its tile keeps the failure, in words, once it was seen gone.
    const int pulledSlot = recorder.slotWith(QStringLiteral("00000A03"), QStringLiteral("fail"));
    ASSERT_GT(pulledSlot, 0);
    QWidget* pulledTile = tile(window, pulledSlot);
    EXPECT_TRUE(WaitUntil([&] { return pulledTile->property("detail").toString().startsWith(QStringLiteral("removed")); },
                          10000))
        << pulledTile->property("detail").toString().toStdString();
    // The blocks its worker last told of: at least those the unit took before it was told to go.
    const QString removedText = pulledTile->property("detail").toString();
    const QRegularExpressionMatch removedAt =
        QRegularExpression(QStringLiteral("^removed during the transfer \\(block (\\d+) of 10\\)$")).match(removedText);
    ASSERT_TRUE(removedAt.hasMatch()) << removedText.toStdString();
    EXPECT_GE(removedAt.captured(1).toInt(), 4);
    EXPECT_LE(removedAt.captured(1).toInt(), pulled.counters().blocksAccepted);
    EXPECT_EQ(pulledTile->property("state").toString(), QStringLiteral("fail"));
    EXPECT_EQ(pulledTile->property("word").toString(), QStringLiteral("FAIL"));
    EXPECT_EQ(pulledTile->property("serial").toString(), QStringLiteral("00000A03"));
    EXPECT_FALSE(pulledTile->property("takeOut").toBool());
    // Each failure raised the banner, the passes did not; it waits to be acknowledged.
    QWidget* banner = window.findChild<QWidget*>(QStringLiteral("alarmBanner"));
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return banner->property("alarms").toInt() == 2; }, 5000))
        << banner->property("alarms").toInt();
    EXPECT_FALSE(banner->isHidden());
    std::set<int> slots{recorder.slotWith(QStringLiteral("00000A01"), QStringLiteral("pass")), failedSlot, pulledSlot,
                        recorder.slotWith(QStringLiteral("00000A04"), QStringLiteral("pass"))};
    EXPECT_EQ(slots.size(), 4u) << "each port has a slot of its own";
    EXPECT_EQ(*slots.begin(), 1);
    EXPECT_EQ(*slots.rbegin(), 4);

    const auto* counters = window.findChild<QLabel*>(QStringLiteral("counters"));
    EXPECT_EQ(counters->property("units").toInt(), 4);
    EXPECT_EQ(counters->property("passed").toInt(), 2);
    EXPECT_EQ(counters->property("failed").toInt(), 2);
    EXPECT_DOUBLE_EQ(counters->property("yield").toDouble(), 50.0);
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("batch"))->property("left").toInt(), 1);

    // The first unit, pulled out, keeps its PASS on its tile; plugged in again, it gets a
    // second run on its own tile, and completes the batch.
    const int firstSlot = recorder.slotWith(QStringLiteral("00000A01"), QStringLiteral("pass"));
    first.unplug();
    ASSERT_TRUE(WaitUntil([&] { return !tile(window, firstSlot)->property("takeOut").toBool(); }, 10000));
    EXPECT_EQ(tile(window, firstSlot)->property("state").toString(), QStringLiteral("pass"));
    EXPECT_EQ(tile(window, firstSlot)->property("serial").toString(), QStringLiteral("00000A01"));
    recorder.seen.clear();
    first.replug();
    ASSERT_TRUE(WaitUntil([&] { return recorder.slotWith(QStringLiteral("00000A01"), QStringLiteral("pass")) != 0; }, 30000));
    EXPECT_EQ(recorder.slotWith(QStringLiteral("00000A01"), QStringLiteral("pass")), firstSlot);
    EXPECT_TRUE(WaitUntil([&] { return counters->property("passed").toInt() == 2 && counters->property("units").toInt() == 4; },
                          5000));
    EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("batch"))->property("left").toInt(), 1)
        << "a unit run again is the same unit";
    // Each slot counts its own runs.
    EXPECT_EQ(tile(window, firstSlot)->property("passed").toInt(), 2);
    EXPECT_EQ(tile(window, failedSlot)->property("failed").toInt(), 1);
    EXPECT_EQ(tile(window, failedSlot)->property("passed").toInt(), 0);
    EXPECT_FALSE(tile(window, failedSlot)->property("suspect").toBool());

    // The records name the tiles' slots.
    std::string why;
    auto history = RunHistory::open(m_history.string(), why);
    ASSERT_TRUE(history) << why;
    const auto records = history->list("", "", why);
    ASSERT_TRUE(records) << why;
    ASSERT_EQ(records->size(), 5u);
    std::map<std::string, std::string> outcomes;
    for (const auto& r : *records) {
        outcomes[r.serial] = r.outcome;
        const std::map<std::string, int> slotOf{{"00000A01", firstSlot}, {"00000A02", failedSlot}, {"00000A03", pulledSlot}};
        if (slotOf.count(r.serial)) {
            EXPECT_EQ(r.slot, slotOf.at(r.serial)) << r.serial;
        }
    }
    EXPECT_EQ(outcomes["00000A02"], "not-confirmed");
    for (const auto& r : *records)
        if (r.serial == "00000A02") {
            EXPECT_EQ(r.status, -12);
            EXPECT_EQ(r.reason, "block-rejected");
            EXPECT_EQ(r.detail, "block=3/10 tries=3");
        }
    EXPECT_EQ(outcomes["00000A04"], "confirmed");

    // The day's CSV: the window's export and `vlx730-update history --csv` write the same bytes.
    const QString csvPath = QString::fromStdString((m_dir / "today.csv").string());
    QString csvError;
    ASSERT_TRUE(window.exportToday(csvPath, csvError)) << csvError.toStdString();
    std::ifstream in(csvPath.toStdString(), std::ios::binary);
    const std::string exported((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(exported, historyCsv(*records));
    const std::string command = std::string(VLX730_UPDATE_PATH) + " history --csv --history '" + m_history.string() +
                                "' --since " + startOfTodayUtc();
    std::string printed;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) printed.append(buf, n);
        EXPECT_EQ(::pclose(p), 0);
    }
    EXPECT_EQ(printed, exported);

    // An interrupt with no unit running ends the station at once; a unit failed: exit 1.
    session.interrupt(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 10000));
    EXPECT_EQ(session.exitStatus(), 1);
}

// The table of today's runs fills from the history at start: today's records only, newest
// first, each with its local time, slot, serial, result in the window's words, why it did
// not pass and its lot. "Failures only" keeps the failed and the refused runs.
TEST_F(StationWindowTest, TodaysRunsFillTheTableNewestFirstAndFailuresOnlyKeepsTheRunsThatDidNotPass)
{
    const StationDay day;
    StationDay::write(m_history.string(), StationDay::mix());
    Station s(*this);
    // The reason in the operator's words.
    const std::vector<QStringList> all{
        {"08:20:00", "4", "00000B05", "FAIL", QString::fromStdString(runReasonText("no-result")), "LOT-7"},
        {"08:15:00", "2", "00000B04", "PASS", "", "LOT-7"},
        {"08:12:00", "", "", "refused", QString::fromStdString(runReasonText("key-untrusted")), "LOT-7"},
        {"08:10:00", "3", "00000B03", "refused", QString::fromStdString(runReasonText("unit-busy")), "LOT-7"},
        {"08:05:00", "2", "00000B02", "FAIL", QString::fromStdString(runReasonText("block-rejected")), "LOT-7"},
        {"08:00:00", "1", "00000B01", "PASS", "", "LOT-6"},
    };
    EXPECT_EQ(todayRows(*s.window), all) << describe(todayRows(*s.window));

    auto* failuresOnly = s.window->findChild<QCheckBox*>(QStringLiteral("failuresOnly"));
    failuresOnly->setChecked(true);
    EXPECT_EQ(todayRows(*s.window), (std::vector<QStringList>{all[0], all[2], all[3], all[4]}))
        << describe(todayRows(*s.window));
    failuresOnly->setChecked(false);
    EXPECT_EQ(todayRows(*s.window), all);
}

// The export writes the rows the table shows, read afresh from the history (a run another
// program recorded since is in both), in the history's order: all of today's, or with
// "Failures only" the runs that did not pass.
TEST_F(StationWindowTest, TheExportWritesTheRecordsTheTableShowsWithAndWithoutFailuresOnly)
{
    const StationDay day;
    StationDay::write(m_history.string(), StationDay::mix());
    Station s(*this);
    ASSERT_EQ(todayRows(*s.window).size(), 6u);
    StationDay::write(m_history.string(), {StationDay::run("09:00:00", "00000B06", "aborted", 1)});

    std::string why;
    const auto history = RunHistory::open(m_history.string(), why);
    ASSERT_TRUE(history) << why;
    const auto today = history->list("", startOfTodayUtc(), why);
    ASSERT_TRUE(today && today->size() == 7u) << why;
    std::vector<RunRecord> failures;
    for (const auto& r : *today)
        if (r.outcome != "confirmed") failures.push_back(r);
    ASSERT_EQ(failures.size(), 5u);

    const auto exported = [&] {
        const QString path = QString::fromStdString((m_dir / "today.csv").string());
        QString error;
        EXPECT_TRUE(s.window->exportToday(path, error)) << error.toStdString();
        std::ifstream in(path.toStdString(), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(exported(), historyCsv(*today));
    EXPECT_EQ(todayRows(*s.window).size(), 7u);
    s.window->findChild<QCheckBox*>(QStringLiteral("failuresOnly"))->setChecked(true);
    const std::string shownFailures = exported();
    EXPECT_EQ(shownFailures, historyCsv(failures));
    EXPECT_EQ(std::count(shownFailures.begin(), shownFailures.end(), '\n'), 6);
    const auto rows = todayRows(*s.window);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (QStringList{"09:00:00", "1", "00000B06", "FAIL", QString::fromStdString(runReasonText("aborted")),
                                    "LOT-7"}));
}

// A finished run adds its row at once, and the history is read again for it, so that a run
// another program recorded in the meantime is there too. A double click on the row of the
// run its slot's tile still shows opens that slot's log; another row opens nothing.
TEST_F(StationWindowTest, AFinishedRunAddsItsRowWithTheRunsOthersRecordedAndOpensItsSlotLog)
{
    vlxsim::Unit& unit = addUnit(0x0D01);
    unit.unplug();
    Station s(*this);
    ASSERT_TRUE(startShown(s));
    EXPECT_TRUE(todayRows(*s.window).empty());
    RunRecord other = testsupport::record("00000E01", vlx::formatUtcMs(vlx::clock().wallMs()), 0);
    other.outcome = "confirmed";
    StationDay::write(m_history.string(), {other});
    unit.replug();

    const auto rowOf = [&](const char* serial) {
        const auto rows = todayRows(*s.window);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i][2] == QLatin1String(serial)) return static_cast<int>(i);
        return -1;
    };
    ASSERT_TRUE(WaitUntil([&] { return rowOf("00000D01") >= 0; }, 60000)) << describe(todayRows(*s.window));
    const auto rows = todayRows(*s.window);
    ASSERT_EQ(rows.size(), 2u) << describe(rows);
    EXPECT_EQ(rows[0].mid(2, 3), (QStringList{"00000D01", "PASS", ""}));
    EXPECT_EQ(rows[0][1].toInt(), slotShowing(*s.window, QStringLiteral("00000D01"), QStringLiteral("pass")));
    EXPECT_EQ(rows[1].mid(2, 3), (QStringList{"00000E01", "PASS", ""}));

    auto* view = s.window->findChild<QTableView*>(QStringLiteral("todayRunsView"));
    const auto doubleClick = [&](int row) {
        // The view's own double click, as its mouse handling gives it.
        view->doubleClicked(view->model()->index(row, 0));
        return s.window->findChild<QDialog*>(QStringLiteral("slotLog"));
    };
    EXPECT_EQ(doubleClick(rowOf("00000E01")), nullptr);
    QDialog* log = doubleClick(rowOf("00000D01"));
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("unit 00000D01")));
    log->close();

    s.session.interrupt(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return s.ended; }, 10000));
}

TEST_F(StationWindowTest, ClosingWhileUnitsRunAsksAndCutsATransferOnlyOnASecondYes)
{
    // The worker's window for a second interrupt (5 s) must outlast the gap between the two
    // the window sends when it cuts, on this scaled clock too.
    ::setenv("VLX730_TIME_SCALE", "5", 1);
    // An image of 100 blocks, so that the transfers last while the boxes are answered.
    const std::vector<uint8_t> large = vlxsim::patternImage(400'000);
    std::ofstream(m_dir / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(large.data()), static_cast<std::streamsize>(large.size()));
    for (uint32_t serial : {0x0C01u, 0x0C02u}) addUnit(serial, [](vlxsim::Knobs& k) { k.replyLatencyMs = 30; });
    StationSession session(m_opts, readStationConfig());
    const auto package = openHistoryAndPackage(session, m_opts);
    ASSERT_TRUE(package);
    StationWindow window(session, m_opts);
    bool ended = false;
    ASSERT_TRUE(startShown(session, window, *package, ended));
    const auto transferring = [&] {
        int n = 0;
        for (int slot = 1; slot <= 2; ++slot)
            n += tile(window, slot)->property("state").toString() == QStringLiteral("running") &&
                 tile(window, slot)->property("percent").toInt() > 0;
        return n == 2;
    };
    ASSERT_TRUE(WaitUntil(transferring, 30000));

    // Asked, then "cut" and "no": nothing is cut and the window stays.
    BoxWatcher boxes;
    boxes.script({QStringLiteral("Cut the runs…"), QStringLiteral("&No")});
    window.close();
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_TRUE(boxes.seen()[0].text.contains(QStringLiteral("Close the station once the running units have finished?")));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(session.busy());
    EXPECT_FALSE(WaitUntil([&] { return ended; }, 500));

    // "Cut" and "yes": both runs are aborted, and the station ends with the abort's status.
    boxes.script({QStringLiteral("Cut the runs…"), QStringLiteral("&Yes")});
    window.close();
    ASSERT_EQ(boxes.seen().size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 30000));
    for (int slot = 1; slot <= 2; ++slot) {
        EXPECT_EQ(tile(window, slot)->property("state").toString(), QStringLiteral("fail")) << slot;
        EXPECT_TRUE(tile(window, slot)->property("detail").toString().contains(QStringLiteral("aborted")))
            << tile(window, slot)->property("detail").toString().toStdString();
    }
    EXPECT_EQ(session.exitStatus(), 130);
    // The aborted units stay in view until the operator closes the window.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.endedOpen());
    EXPECT_TRUE(notices(window).contains(QStringLiteral("The station has stopped. Units: 2, passed: 0, failed: 2.")))
        << notices(window).toStdString();
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(session.exitStatus(), 130);
}

// "Stop after the running units" lets the running unit finish and leaves the window with its
// final tile and the summary; closing it then ends with the status the runs gave. A signal
// from outside (systemd's SIGTERM, Ctrl-C) still ends the program, even after that stop: its
// first one while a unit runs says that a second within 5 s aborts, and the window closes
// once the unit has finished.
TEST_F(StationWindowTest, StopLeavesTheFinalTilesUntilTheWindowIsClosedAndASignalStillClosesIt)
{
    struct Case {
        uint32_t serial;
        bool signalled;
    };
    for (const Case c : {Case{0x0E01, false}, Case{0x0E02, true}}) {
        SCOPED_TRACE(c.signalled ? "stop, then a signal" : "stop");
        const QString serial = QStringLiteral("0000%1").arg(c.serial, 4, 16, QLatin1Char('0')).toUpper();
        // Slow enough that the unit still runs when the signal comes.
        vlxsim::Unit& unit = addUnit(c.serial, [](vlxsim::Knobs& k) { k.replyLatencyMs = 80; });
        Station station(*this);
        ASSERT_TRUE(startShown(station));
        StationSession& session = station.session;
        StationWindow& window = *station.window;
        const bool& ended = station.ended;
        ASSERT_TRUE(WaitUntil([&] { return slotShowing(window, serial, QStringLiteral("running")) != 0; }, 30000));

        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("stopAfterRunning")), Qt::LeftButton);
        if (c.signalled) {
            window.signalled(SIGTERM);
            EXPECT_TRUE(WaitUntil(
                [&] { return notices(window).contains(QStringLiteral("Interrupt again within 5 s to abort them")); }, 10000))
                << notices(window).toStdString();
        }
        ASSERT_TRUE(WaitUntil([&] { return ended; }, 60000));
        EXPECT_NE(slotShowing(window, serial, QStringLiteral("pass")), 0);
        EXPECT_EQ(session.exitStatus(), 0);
        unit.unplug();
        if (c.signalled) {
            EXPECT_FALSE(window.isVisible());
            EXPECT_FALSE(window.endedOpen());
            continue;
        }
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(window.endedOpen());
        EXPECT_EQ(window.findChild<QLabel*>(QStringLiteral("counters"))->property("passed").toInt(), 1);
        EXPECT_TRUE(notices(window).contains(QStringLiteral("The station has stopped. Units: 1, passed: 1, failed: 0.")))
            << notices(window).toStdString();
        EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("stopAfterRunning"))->isEnabled());
        window.close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(session.exitStatus(), 0);
    }
}

// Where the window looks for its workers' program, in order, and what it names when none is
// anywhere.
TEST(StationWorkerProgram, IsLookedForBesideTheProgramInItsBuildTreeThenOnPath)
{
    testsupport::ScratchFolder scratch("vlx-worker-program");
    const std::string root = scratch.path().string();
    const auto program = [](const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), 0755);
    };
    const auto file = [](const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "\n";
    };
    // An installed package: the program beside.
    program(root + "/pkg/vlx730-update");
    // A build tree: the station in <top>/ui/station, the worker in <top>/ui/terminal.
    file(root + "/build/CMakeCache.txt");
    std::filesystem::create_directories(root + "/build/ui/station");
    program(root + "/build/ui/terminal/vlx730-update");
    // Not a build tree (no CMakeCache.txt), and a folder on PATH with the program.
    std::filesystem::create_directories(root + "/loose/ui/station");
    program(root + "/loose/ui/terminal/vlx730-update");
    program(root + "/bin/vlx730-update");
    std::filesystem::create_directories(root + "/empty");

    struct Case {
        const char* where;
        std::string option, folder, path;
        std::string found;
        std::vector<std::string> lookedAt;
    };
    const std::vector<Case> cases = {
        {"the option alone", root + "/bin/vlx730-update", root + "/pkg", "", root + "/bin/vlx730-update",
         {root + "/bin/vlx730-update"}},
        {"a missing option", root + "/none", root + "/pkg", root + "/bin", "", {root + "/none"}},
        {"beside", "", root + "/pkg", root + "/bin", root + "/pkg/vlx730-update", {root + "/pkg/vlx730-update"}},
        {"the build tree before PATH", "", root + "/build/ui/station", root + "/bin",
         root + "/build/ui/station/../../ui/terminal/vlx730-update",
         {root + "/build/ui/station/vlx730-update", root + "/build/ui/station/../../ui/terminal/vlx730-update"}},
        {"PATH", "", root + "/loose/ui/station", root + "/empty:" + root + "/bin", root + "/bin/vlx730-update",
         {root + "/loose/ui/station/vlx730-update", root + "/empty/vlx730-update", root + "/bin/vlx730-update"}},
        {"nowhere", "", root + "/loose/ui/station", root + "/empty", "",
         {root + "/loose/ui/station/vlx730-update", root + "/empty/vlx730-update"}},
    };
    for (const auto& c : cases) {
        const WorkerProgramSearch search = findWorkerProgram(c.option, c.folder, c.path);
        EXPECT_EQ(search.program, c.found) << c.where;
        EXPECT_EQ(search.lookedAt, c.lookedAt) << c.where;
    }
}

// The window without a worker program refuses at start with exit 2 and names the places it
// looked in, in the window's language.
TEST(StationWorkerProgram, NoneAnywhereRefusesTheStartWithExit2)
{
    testsupport::ScratchFolder scratch("vlx-no-worker");
    const std::string station = (scratch.path() / "vlx730-station").string();
    std::filesystem::copy_file(VLX730_STATION_PATH, station);
    ::chmod(station.c_str(), 0755);
    for (const auto& [language, words] : std::vector<std::pair<std::string, std::string>>{
             {"en", "cannot start units: no vlx730-update to run as their worker; looked for "},
             {"ja", "機器を開始できません"}}) {
        const std::string command = "cd '" + scratch.path().string() + "' && env -i PATH=/nonexistent QT_QPA_PLATFORM=offscreen " +
                                    "VLX730_LOCALEDIR='" VLX_LOCALE_BUILD_DIR "' LANG=" + (language == "en" ? "en_US.UTF-8 " : "C ") +
                                    "HOME='" + scratch.path().string() + "' '" + station + "' --no-history 2>&1";
        std::string printed;
        FILE* p = ::popen(command.c_str(), "r");
        ASSERT_TRUE(p);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) printed.append(buf, n);
        const int status = ::pclose(p);
        ASSERT_TRUE(WIFEXITED(status)) << language;
        EXPECT_EQ(WEXITSTATUS(status), 2) << language << ": " << printed;
        EXPECT_NE(printed.find(words), std::string::npos) << language << ": " << printed;
        EXPECT_NE(printed.find((scratch.path() / "vlx730-update").string()), std::string::npos) << language << ": " << printed;
        EXPECT_NE(printed.find("/nonexistent/vlx730-update"), std::string::npos) << language << ": " << printed;
    }
}

// A package changed while no unit runs takes over once the supervisor of the one before has
// ended: the units plugged in afterwards get its image, and the exit status counts the units
// of both packages (the failed unit of the first makes it 1).
TEST_F(StationWindowTest, AChangedPackageGoesToTheNextUnitsAndTheTallyKeepsTheUnitsBefore)
{
    const std::filesystem::path other = m_dir / "other";
    std::filesystem::create_directories(other);
    std::filesystem::copy_file(m_dir / "UpDateMng.txt", other / "UpDateMng.txt");
    std::vector<uint8_t> otherImage = m_image;
    std::reverse(otherImage.begin(), otherImage.end());
    std::ofstream(other / "firm.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(otherImage.data()), static_cast<std::streamsize>(otherImage.size()));
    vlxsim::Unit& failing = addUnit(0x0E01, [](vlxsim::Knobs& k) {
        for (int t = 1; t <= 3; ++t) k.rejectedBlocks[{2, t}] = "0001-0002";
    });
    vlxsim::Unit& next = addUnit(0x0E02);
    next.unplug();

    StationSession session(m_opts, readStationConfig());
    std::string error;
    ASSERT_TRUE(session.openHistory(error)) << error;
    const auto first = loadStationPackage(m_opts.packageDir, m_opts.trustedKeysDir, session.config(), error);
    ASSERT_TRUE(first) << error;
    const auto second = loadStationPackage(other.string(), m_opts.trustedKeysDir, session.config(), error);
    ASSERT_TRUE(second) << error;
    ASSERT_NE(first->digest.sha256, second->digest.sha256);
    StationWindow window(session, m_opts);
    TileRecorder recorder;
    recordTiles(window, recorder);
    bool ended = false;
    session.onEnded = [&] { ended = true; };
    ASSERT_TRUE(session.start(*first, error)) << error;
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return recorder.slotWith(QStringLiteral("00000E01"), QStringLiteral("fail")) != 0; }, 60000))
        << recorder.describe();
    failing.unplug();
    ASSERT_TRUE(WaitUntil([&] { return !session.busy(); }, 10000));

    ASSERT_TRUE(session.changePackage(*second));
    next.replug();
    ASSERT_TRUE(WaitUntil([&] { return recorder.slotWith(QStringLiteral("00000E02"), QStringLiteral("pass")) != 0; }, 60000))
        << recorder.describe();
    EXPECT_FALSE(ended) << "the change ends no station";

    std::string why;
    auto history = RunHistory::open(m_history.string(), why);
    ASSERT_TRUE(history) << why;
    const auto records = history->list("", "", why);
    ASSERT_TRUE(records) << why;
    std::map<std::string, std::string> imageOf;
    for (const auto& r : *records) imageOf[r.serial] = r.imageSha256;
    EXPECT_EQ(imageOf["00000E01"], first->digest.sha256);
    EXPECT_EQ(imageOf["00000E02"], second->digest.sha256);

    session.interrupt(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 10000));
    EXPECT_EQ(session.exitStatus(), 1);
}

// A new lot set while a unit runs goes to the units started after it: the running unit's
// record keeps the lot of --lot, the next unit's and a package refusal's carry the new one.
// A text that cannot name a lot changes nothing.
TEST_F(StationWindowTest, ANewLotGoesToTheUnitsStartedAfterItWhileTheRunningOneKeepsItsOwn)
{
    m_opts.lot = "LOT-A";
    vlxsim::Unit& running = addUnit(0x0F01, [](vlxsim::Knobs& k) { k.replyLatencyMs = 40; });
    vlxsim::Unit& next = addUnit(0x0F02);
    next.unplug();

    StationSession session(m_opts, readStationConfig());
    const auto package = openHistoryAndPackage(session, m_opts);
    ASSERT_TRUE(package);
    StationWindow window(session, m_opts);
    TileRecorder recorder;
    recordTiles(window, recorder);
    bool ended = false;
    ASSERT_TRUE(startShown(session, window, *package, ended));
    const auto showsRunning = [&] {
        for (int slot = 1; slot <= m_opts.gang; ++slot)
            if (tile(window, slot)->property("serial").toString() == QStringLiteral("00000F01") &&
                tile(window, slot)->property("state").toString() == QStringLiteral("running"))
                return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil(showsRunning, 60000)) << recorder.describe();
    ASSERT_TRUE(session.busy());
    ASSERT_TRUE(session.newLot({.lot = "LOT-B"}));
    EXPECT_FALSE(session.newLot({.lot = "LOT-\x1b[2J"}));
    EXPECT_EQ(session.lot(), "LOT-B");
    next.replug();
    for (const char* serial : {"00000F01", "00000F02"})
        ASSERT_TRUE(WaitUntil([&] { return recorder.slotWith(QString::fromLatin1(serial), QStringLiteral("pass")) != 0; },
                              60000))
            << serial << "\n"
            << recorder.describe();
    EXPECT_TRUE(running.imageComplete());
    session.recordRefusal({"key-untrusted", "1.00", 0, "", 0});

    std::string why;
    auto history = RunHistory::open(m_history.string(), why);
    ASSERT_TRUE(history) << why;
    const auto records = history->list("", "", why);
    ASSERT_TRUE(records) << why;
    std::map<std::string, std::optional<std::string>> lotOf;
    for (const auto& r : *records) lotOf[r.serial.empty() ? r.outcome : r.serial] = r.lot;
    EXPECT_EQ(lotOf, (std::map<std::string, std::optional<std::string>>{
                         {"00000F01", "LOT-A"}, {"00000F02", "LOT-B"}, {"refused", "LOT-B"}}));

    session.interrupt(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return ended; }, 10000));
    EXPECT_EQ(session.exitStatus(), 0);
}

// The package is checked once when it is loaded, against the bytes the station holds: a
// package signed by a trusted key shows its signer and its units run (each worker checks it
// again with the same keys, and its record names the key); a tampered package, or a named
// key folder that does not exist, keeps the program from starting and nothing reaches a unit;
// with no key trusted the package runs as unsigned.
// A control file's title and version, a unit's serial and a run's outcome come from outside:
// the window shows their control characters escaped, and never reads them as markup.
TEST_F(StationWindowTest, TextsFromOutsideAreShownEscapedAndAsPlainText)
{
    std::ofstream(m_dir / "UpDateMng.txt", std::ios::binary)
        << "#T# <b>VLX</b>\x1b]0;owned\x07\n#V# 1.00\x1b[2J\x9b\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n";
    StationSession session(m_opts, readStationConfig());
    std::string error;
    const auto package = loadStationPackage(m_opts.packageDir, m_opts.trustedKeysDir, session.config(), error);
    ASSERT_TRUE(package) << error;
    StationWindow window(session, m_opts);
    window.showPackage(*package);
    const auto* title = window.findChild<QLabel*>(QStringLiteral("packageTitle"));
    EXPECT_EQ(title->text().toStdString(), "<b>VLX</b>\\x1b]0;owned\\x07  1.00\\x1b[2J\\u009b");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);

    TileWidget widget(1);
    Tile tile;
    tile.slot = 1;
    tile.state = TileState::Fail;
    tile.run.serial = "0A01\n\x1b[2J";
    tile.run.outcome = "no-result\x1b]0;x\x07";
    widget.show(tile, QStringLiteral("1.00"));
    EXPECT_EQ(widget.property("serial").toString().toStdString(), "0A01\\x0a\\x1b[2J");
    EXPECT_EQ(widget.property("detail").toString().toStdString(), "no-result\\x1b]0;x\\x07");
    for (const QLabel* label : widget.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(StationWindowTest, ThePackageCheckDecidesTheSignerShownAndWhetherUnitsRun)
{
    using Keys = testsupport::MinisignKeys;
    const Keys keys;
    const std::filesystem::path trustedOld = m_dir / "trusted-old", noKeys = m_dir / "trusted-none";
    keys.trustIn(trustedOld, {"old"});
    keys.trustIn(noKeys, {});
    const std::filesystem::path trustedOpen = m_dir / "trusted-open";
    keys.trustIn(trustedOpen, {"old"});
    std::filesystem::permissions(trustedOpen, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    const struct Case {
        const char* what;
        bool tamper;                   // the image changed after it was signed
        std::filesystem::path trusted;
        const char* refusal;           // a part of the refusal's text; null: accepted
        bool signedBy = false;         // accepted as signed by "old"
        const char* minimum = nullptr; // station.conf's minimum-version
        const char* reason = nullptr;  // the refusal's record
        std::function<void(const std::filesystem::path& pkg)> spoil = nullptr;   // after signing
    } cases[] = {
        {"signed by a trusted key", false, trustedOld, nullptr, true},
        {"image changed after signing", true, trustedOld, "firm.bin", false, nullptr, "manifest-mismatch"},
        {"key folder missing", false, m_dir / "no-such-folder", "no-such-folder", false, nullptr,
         "trusted-keys-unusable"},
        {"no key trusted", false, noKeys, nullptr},
        {"below the station's minimum version", false, trustedOld, "minimum-version 1.10", false, "1.10",
         "below-minimum-version"},
        {"at the station's minimum version", false, trustedOld, nullptr, true, "1.0"},
        {"control file is a FIFO", false, trustedOld, "is a FIFO", false, nullptr, "control-file-unusable",
         [](const std::filesystem::path& pkg) {
             std::filesystem::remove(pkg / "UpDateMng.txt");
             ASSERT_EQ(::mkfifo((pkg / "UpDateMng.txt").c_str(), 0600), 0);
         }},
        {"key folder others may write to", false, trustedOpen, "trusted-open", false, nullptr,
         "trusted-keys-unusable"},
    };
    uint32_t serial = 0x0B00;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path pkg = m_dir / ("pkg-" + std::to_string(serial));
        std::filesystem::create_directories(pkg);
        std::filesystem::copy_file(m_dir / "UpDateMng.txt", pkg / "UpDateMng.txt");
        std::filesystem::copy_file(m_dir / "firm.bin", pkg / "firm.bin");
        Keys::writeManifest(pkg, "UpDateMng.txt firm.bin");
        keys.sign(pkg, "old");
        if (c.tamper) std::ofstream(pkg / "firm.bin", std::ios::binary | std::ios::app) << "x";
        if (c.spoil) c.spoil(pkg);
        vlxsim::Unit& unit = addUnit(++serial);
        const std::filesystem::path config = m_dir / ("config-" + std::to_string(serial));
        std::filesystem::create_directories(config / "vlx730");
        if (c.minimum) std::ofstream(config / "vlx730" / "station.conf") << "minimum-version = " << c.minimum << "\n";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

        if (c.refusal) {
            // The program itself: it says why and ends with 2 before it watches for units.
            const std::string command = "QT_QPA_PLATFORM=offscreen timeout 60 " + std::string(VLX730_STATION_PATH) +
                                        " --package '" + pkg.string() + "' --trusted-keys '" + c.trusted.string() +
                                        "' --history '" + (pkg / "history.db").string() +
                                        "' --history-server '' --gang 1 2>&1";
            std::string printed;
            int status = -1;
            if (FILE* p = ::popen(command.c_str(), "r")) {
                char buf[4096];
                size_t n;
                while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) printed.append(buf, n);
                status = ::pclose(p);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status << "\n" << printed;
            EXPECT_NE(printed.find(c.refusal), std::string::npos) << printed;
            EXPECT_NE(printed.find(c.minimum ? "何も送信しません" : "VLX730NAには何も送信していません"), std::string::npos)
                << printed;
            EXPECT_TRUE(unit.frames().empty());
            EXPECT_EQ(unit.counters().serialOpens, 0);
            // The refusal is on record once, with its reason and the package's version.
            std::string error;
            auto history = RunHistory::open((pkg / "history.db").string(), error);
            ASSERT_TRUE(history) << error;
            const auto records = history->list("", "", error);
            ASSERT_TRUE(records && records->size() == 1u) << error << printed;
            EXPECT_EQ(records->at(0).outcome, "refused");
            EXPECT_EQ(records->at(0).refusal, c.reason);
            EXPECT_EQ(records->at(0).serial, "");
            EXPECT_EQ(records->at(0).controlVersion, c.spoil ? "" : "1.00");
            EXPECT_FALSE(loadStationPackage(pkg.string(), c.trusted.string(), readStationConfig(), error));
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            unit.unplug();
            continue;
        }

        StationOptions opts = m_opts;
        opts.packageDir = pkg.string();
        opts.trustedKeysDir = c.trusted.string();
        opts.historyPath = (pkg / "history.db").string();
        StationSession session(opts, readStationConfig());
        const auto package = openHistoryAndPackage(session, opts);
        ASSERT_TRUE(package);
        StationWindow window(session, opts);
        bool ended = false;
        ASSERT_TRUE(startShown(session, window, *package, ended));
        const auto* signer = window.findChild<QLabel*>(QStringLiteral("signer"));
        const std::string keyId = c.signedBy ? keys.keyId("old") : std::string();
        EXPECT_EQ(signer->text().toStdString(),
                  c.signedBy ? "signed by release 1.0.0.3 (" + keyId + ")" : std::string("unsigned"));
        EXPECT_EQ(signer->property("keyId").toString().toStdString(), keyId);

        // The tile that shows this unit.
        const QString shownSerial = QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
        const auto passed = [&] {
            for (int slot = 1; slot <= opts.gang; ++slot)
                if (tile(window, slot)->property("serial").toString() == shownSerial &&
                    tile(window, slot)->property("state").toString() == QStringLiteral("pass"))
                    return true;
            return false;
        };
        ASSERT_TRUE(WaitUntil(passed, 30000)) << shownSerial.toStdString();
        session.interrupt(SIGINT);
        ASSERT_TRUE(WaitUntil([&] { return ended; }, 10000));
        EXPECT_EQ(session.exitStatus(), 0);
        std::string why;
        auto history = RunHistory::open(opts.historyPath, why);
        ASSERT_TRUE(history) << why;
        const auto records = history->list("", "", why);
        ASSERT_TRUE(records) << why;
        const auto record = std::find_if(records->begin(), records->end(),
                                         [&](const auto& r) { return r.serial == shownSerial.toStdString(); });
        ASSERT_NE(record, records->end());
        EXPECT_EQ(record->outcome, "confirmed");
        EXPECT_EQ(record->signerKeyId.value_or(""), keyId);
        unit.unplug();
    }
}

} // namespace

namespace {

// XDG_STATE_HOME, where the operators' names are kept, in a folder of the test's own while
// the object lives.
class StateHome {
public:
    explicit StateHome(const std::filesystem::path& folder)
    {
        if (const char* was = std::getenv("XDG_STATE_HOME")) m_was = was;
        ::setenv("XDG_STATE_HOME", folder.c_str(), 1);
    }
    ~StateHome()
    {
        if (m_was) ::setenv("XDG_STATE_HOME", m_was->c_str(), 1);
        else ::unsetenv("XDG_STATE_HOME");
    }

private:
    std::optional<std::string> m_was;
};

// The lot dialog the window has open; nullptr when none is.
QDialog* openLotDialog(StationWindow& w)
{
    for (auto* dialog : w.findChildren<QDialog*>(QStringLiteral("lotDialog")))
        if (dialog->isVisible()) return dialog;
    return nullptr;
}

} // namespace

// The header shows the lot, the work order and the operator the units started from now on
// carry. "New lot…" asks for all three, the operator among the names used before or typed;
// OK waits for texts the lot rule takes, then the session takes them, the header shows them,
// and the header's counters and the batch start again from the new lot. Cancel changes
// nothing, and a refusal's record carries what was set last.
TEST_F(StationWindowTest, TheLotDialogSetsTheLotWorkOrderAndOperatorAndTheHeaderCountsFromThere)
{
    const StateHome state(m_dir / "state");
    std::filesystem::create_directories(m_dir / "state/vlx730");
    std::ofstream(m_dir / "state/vlx730/station-operators") << "Tanaka\nSato\nbad\x1b[2J\n";
    m_opts.lot = "L-A";
    Station s(*this);
    ASSERT_TRUE(s.package);
    StationWindow& window = *s.window;
    window.show();
    const auto* header = window.findChild<QLabel*>(QStringLiteral("lot"));
    const auto* counters = window.findChild<QLabel*>(QStringLiteral("counters"));
    const auto* batch = window.findChild<QLabel*>(QStringLiteral("batch"));
    ASSERT_TRUE(header && counters && batch);
    const auto headerShows = [&] {
        return header->property("lot").toString() + "|" + header->property("workOrder").toString() + "|" +
               header->property("operator").toString();
    };
    EXPECT_EQ(headerShows(), QStringLiteral("L-A||"));
    EXPECT_TRUE(header->text().contains(QStringLiteral("L-A"))) << header->text().toStdString();

    // Three units of the first lot, one run each, a second on average.
    s.session.onCounters({.units = 3, .passed = 2, .failed = 1, .refused = 0, .runs = 3, .meanMs = 1000});
    EXPECT_EQ(counters->property("units").toInt(), 3);
    EXPECT_EQ(batch->property("left").toInt(), 1);

    // Cancel leaves everything as it was.
    window.findChild<QPushButton*>(QStringLiteral("newLot"))->click();
    QDialog* dialog = openLotDialog(window);
    ASSERT_TRUE(dialog);
    dialog->findChild<QLineEdit*>(QStringLiteral("lot"))->setText(QStringLiteral("L-X"));
    dialog->reject();
    EXPECT_EQ(headerShows(), QStringLiteral("L-A||"));
    EXPECT_EQ(s.session.lotLabels(), (LotLabels{"L-A", "", ""}));

    window.findChild<QPushButton*>(QStringLiteral("newLot"))->click();
    dialog = openLotDialog(window);
    ASSERT_TRUE(dialog);
    auto* lot = dialog->findChild<QLineEdit*>(QStringLiteral("lot"));
    auto* workOrder = dialog->findChild<QLineEdit*>(QStringLiteral("workOrder"));
    auto* name = dialog->findChild<QComboBox*>(QStringLiteral("operator"));
    auto* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    ASSERT_TRUE(lot && workOrder && name && ok);
    EXPECT_EQ(lot->text(), QStringLiteral("L-A"));
    // The names used before, newest first; a line the rule refuses is not offered.
    QStringList offered;
    for (int i = 0; i < name->count(); ++i) offered << name->itemText(i);
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Tanaka"), QStringLiteral("Sato")}));

    lot->setText(QStringLiteral("L-B"));
    workOrder->setText(QStringLiteral("WO-1"));
    for (const QString& refused : {QStringLiteral("Suzuki\x1b[2J"), QString(41, QLatin1Char('S'))}) {
        name->setEditText(refused);
        EXPECT_FALSE(ok->isEnabled()) << refused.toStdString();
        EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("problem"))->isVisibleTo(dialog));
    }
    // Spaces typed at either end are dropped.
    name->setEditText(QStringLiteral(" Suzuki "));
    EXPECT_TRUE(ok->isEnabled());
    ok->click();

    EXPECT_EQ(headerShows(), QStringLiteral("L-B|WO-1|Suzuki"));
    EXPECT_EQ(s.session.lotLabels(), (LotLabels{"L-B", "WO-1", "Suzuki"}));
    EXPECT_EQ(counters->property("units").toInt(), 0);
    EXPECT_EQ(batch->property("left").toInt(), 3);
    EXPECT_EQ(readOperatorNames(operatorNamesPath()), (std::vector<std::string>{"Suzuki", "Tanaka", "Sato"}));

    // Two more units, the first lot's mean of 1 s and then 2 s each: the header counts the two.
    s.session.onCounters({.units = 5, .passed = 4, .failed = 1, .refused = 0, .runs = 5, .meanMs = 1400});
    EXPECT_EQ(counters->property("units").toInt(), 2);
    EXPECT_EQ(counters->property("passed").toInt(), 2);
    EXPECT_TRUE(counters->text().contains(QStringLiteral("2.0 s"))) << counters->text().toStdString();
    EXPECT_EQ(batch->property("left").toInt(), 1);
    EXPECT_EQ(window.passed(), 4);

    s.session.recordRefusal({"key-untrusted", "1.00", 0, "", 0});
    const auto records = allRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].lot, "L-B");
    EXPECT_EQ(records[0].workOrder, "WO-1");
    EXPECT_EQ(records[0].operatorName, "Suzuki");
}
