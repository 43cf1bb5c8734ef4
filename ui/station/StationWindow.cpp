/*
 * Draws the station's live state and turns the operator's clicks into calls on the session, which
 * reports back through callbacks set in the constructor. Tile updates collect in m_pending, one
 * per slot, and a single draw moves them to the widgets and then decides whether the clock timer
 * runs and which buttons are enabled. The counters arrive as totals and are shown relative to
 * m_lotStart. Ending takes two steps: a stop or cut is asked of the session, and its onEnded
 * callback later either closes the window or leaves it open, as m_stayAtEnd says.
 */
#include "ui/station/StationWindow.h"

#include "ui/station/AlarmBanner.h"
#include "ui/station/OperatorNames.h"
#include "ui/station/PlainTextLabel.h"
#include "ui/station/SlotLogDialog.h"
#include "ui/station/StationTexts.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Text.h"
#include "station/HistoryCsv.h"
#include "station/StationSummary.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTimeZone>
#include <QVBoxLayout>
#include <QVariant>

namespace {

using stationui::txt;
using stationui::shown;
using stationui::txtf;

// Tiles are drawn at most this often; the clocks move this often while a unit runs.
constexpr int kDrawMs = 200;
constexpr int kClockMs = 1000;
constexpr int kColumns = 4;
// Past this many lines addNotice drops the oldest, so a station that runs for days does not grow
// its list without end.
constexpr int kMaxNotices = 500;

// The header's texts can be selected with the mouse.
QLabel* headerLabel(QWidget* parent, int pointSize, bool bold, const char* name)
{
    QLabel* l = stationui::plainTextLabel(parent, pointSize, bold, name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// The local time now, from the program's clock.
QDateTime now()
{
    // Used for what the operator reads, the notices' times and the export's file name. Elapsed
    // time is measured with tickMs() instead.
    return QDateTime::fromMSecsSinceEpoch(vlx::clock().wallMs());
}

} // namespace

// The order matters: the labels, the grid and the table must exist before the session's callbacks
// are set, because those write to them, and before the closing showCounters, showLot and
// refreshControls. The callbacks hold a bare `this`, so the session must not call them once the
// window is gone.
StationWindow::StationWindow(StationSession& session, const StationOptions& opts, QWidget* parent)
    : QMainWindow(parent), m_session(session), m_opts(opts)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(txt("VLX730 station"));
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    auto* alarms = new AlarmBanner(central);
    column->addWidget(alarms);

    auto* header = new QFrame(central);
    header->setObjectName(QStringLiteral("header"));
    header->setFrameShape(QFrame::StyledPanel);
    auto* headerRow = new QHBoxLayout(header);
    auto* identity = new QVBoxLayout;
    m_title = headerLabel(header, 16, true, "packageTitle");
    m_digest = headerLabel(header, 12, false, "imageDigest");
    m_signer = headerLabel(header, 11, false, "signer");
    m_release = headerLabel(header, 11, true, "release");
    m_history = headerLabel(header, 10, false, "historyTarget");
    m_lot = headerLabel(header, 12, true, "lot");
    // This list sets the order on screen, not the order of creation above: the lot stands before
    // the history target.
    for (auto* l : {m_title, m_digest, m_signer, m_release, m_lot, m_history}) identity->addWidget(l);
    m_release->setVisible(opts.releaseFromServer);
    headerRow->addLayout(identity, 1);
    auto* controls = new QVBoxLayout;
    m_change = new QPushButton(txt("Change package…"), header);
    m_change->setObjectName(QStringLiteral("changePackage"));
    m_newLot = new QPushButton(txt("New lot…"), header);
    m_newLot->setObjectName(QStringLiteral("newLot"));
    m_export = new QPushButton(txt("Export today as CSV…"), header);
    m_export->setObjectName(QStringLiteral("exportCsv"));
    m_stop = new QPushButton(txt("Stop after the running units"), header);
    m_stop->setObjectName(QStringLiteral("stopAfterRunning"));
    m_sound = new QCheckBox(txt("Alarm sound"), header);
    m_sound->setObjectName(QStringLiteral("sound"));
    m_sound->setChecked(opts.sound);
    // The element type is spelled out because the list mixes QPushButton and QCheckBox pointers,
    // from which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{m_change, m_newLot, m_export, m_stop, m_sound}) controls->addWidget(w);
    headerRow->addLayout(controls);
    column->addWidget(header);

    // Why no new unit starts while the server's release cannot be used (paused, withdrawn,
    // failing the check), in view until it can be used again.
    m_releaseHeld = headerLabel(central, 14, true, "releaseHeld");
    m_releaseHeld->setWordWrap(true);
    m_releaseHeld->setStyleSheet(QStringLiteral("background: #B71C1C; color: white; padding: 6px;"));
    // Hidden until showReleaseHeld gets a reason that is not empty.
    m_releaseHeld->hide();
    column->addWidget(m_releaseHeld);

    auto* counters = new QHBoxLayout;
    m_counterLabel = headerLabel(central, 14, true, "counters");
    m_batch = headerLabel(central, 14, true, "batch");
    counters->addWidget(m_counterLabel, 1);
    counters->addWidget(m_batch);
    column->addLayout(counters);

    // The tiles above the day's runs; the operator can drag the table away.
    auto* tiles = new QWidget;
    m_grid = new QGridLayout(tiles);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(8);
    // Made without a parent, like the tiles' widget: the splitter takes ownership of both when
    // they are added to it.
    m_today = new TodayRunsTable(session.historyPath());
    auto* split = new QSplitter(Qt::Vertical, central);
    split->setObjectName(QStringLiteral("tilesAndRuns"));
    split->addWidget(tiles);
    split->addWidget(m_today);
    // Only index 0, the tiles, is kept from being dragged to nothing; index 1, the table, can
    // still be collapsed.
    split->setCollapsible(0, false);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // The stretch of 1 gives the window's spare height to the splitter, which shares it 3 to 1
    // between tiles and table.
    column->addWidget(split, 1);

    m_notices = new QListWidget(central);
    m_notices->setObjectName(QStringLiteral("notices"));
    m_notices->setMaximumHeight(110);
    column->addWidget(m_notices);
    // Has to come before the first tileWidget call, which passes centralWidget() as the new tile's
    // parent.
    setCentralWidget(central);

    // Slots 1 to gang have their tiles from the start. A slot outside that range gets one when its
    // first update is drawn.
    for (int slot = 1; slot <= opts.gang; ++slot) tileWidget(slot);
    connect(m_change, &QPushButton::clicked, this, &StationWindow::changePackage);
    // open() returns at once, so the session's callbacks keep arriving while the dialog is up.
    connect(m_newLot, &QPushButton::clicked, this, [this] { newLotDialog()->open(); });
    connect(m_export, &QPushButton::clicked, this, &StationWindow::exportTodayAsked);
    connect(m_stop, &QPushButton::clicked, this, &StationWindow::stopAsked);
    connect(m_today, &TodayRunsTable::runOpened, this, &StationWindow::showRunLog);

    // Single shot, and started only by takeTile, so that no draw timer runs while no tile changes.
    m_drawTimer.setSingleShot(true);
    m_drawTimer.setInterval(kDrawMs);
    connect(&m_drawTimer, &QTimer::timeout, this, &StationWindow::drawPending);
    m_clockTimer.setInterval(kClockMs);
    connect(&m_clockTimer, &QTimer::timeout, this, &StationWindow::tickClocks);

    session.onTile = [this](const Tile& tile) { takeTile(tile); };
    session.onNotice = [this](const std::string& text) { addNotice(shown(text)); };
    // The banner has no member of its own; the central widget owns it, and this callback holds the
    // only other pointer used after construction.
    session.onAlarm = [alarms](const StationAlarm& alarm) { alarms->raiseAlarm(alarm); };
    // The counters change after each finished run: its record is in the history by then.
    session.onCounters = [this](const StationCounters& c) {
        // Tiles are not touched here: they come through onTile on their own path.
        showCounters(c);
        m_today->reload();
    };
    session.onSpool = [this](int64_t waiting) { showSpool(waiting); };
    session.onPackage = [this](const StationPackage& package) { showPackage(package); };
    session.onReleaseHeld = [this](const std::string& why) { showReleaseHeld(why); };
    session.onEnded = [this] { sessionEnded(); };
    m_startMs = vlx::clock().tickMs();
    m_history->setText(QString::fromStdString(session.historyTarget()));
    if (opts.releaseFromServer) {
        // No unit is taken before the server's release is here and checked.
        m_title->setText(txtf("Waiting for a release for group %s", QString::fromStdString(opts.group)));
        m_change->setToolTip(txt("The plant's server decides the package while the station follows its releases."));
    } else {
        m_title->setText(txt("No package yet: choose one with “Change package…”"));
    }
    // Puts zeros and dashes in the header and, with a batch target of 50, "50 to go of 50" before
    // any unit has run.
    showCounters({});
    showLot();
    refreshControls();
}

// Returns the slot's tile and makes it on first use. A new tile can belong between existing ones,
// so the whole grid is laid out again.
TileWidget* StationWindow::tileWidget(int slot)
{
    if (const auto it = m_tiles.find(slot); it != m_tiles.end()) return it->second;
    auto* tile = new TileWidget(slot, centralWidget());
    m_tiles[slot] = tile;
    // Tiles in slot order, kColumns to a row.
    int index = 0;
    // The map iterates in ascending slot order. With four columns the sixth tile has index 5 and
    // lands in row 1, column 1, counted from 0. removeWidget only takes a tile out of the layout;
    // the widget itself lives on.
    for (const auto& [number, widget] : m_tiles) {
        m_grid->removeWidget(widget);
        m_grid->addWidget(widget, index / kColumns, index % kColumns);
        ++index;
    }
    connect(tile, &TileWidget::clicked, this, &StationWindow::showLog);
    return tile;
}

void StationWindow::showPackage(const StationPackage& package)
{
    // Kept as a copy because later steps need it: drawPending for the version on each tile,
    // changePackage for the folder its dialog opens in.
    m_package = package;
    m_title->setText(QStringLiteral("%1  %2").arg(shown(package.title), shown(package.version)));
    // Twelve characters are enough to compare by eye; the tooltip and the "digest" property carry
    // the whole value.
    m_digest->setText(QStringLiteral("SHA-256 %1").arg(QString::fromStdString(package.digest.sha256.substr(0, 12))));
    m_digest->setToolTip(QString::fromStdString(package.digest.sha256));
    m_digest->setProperty("digest", QString::fromStdString(package.digest.sha256));
    m_signer->setText(package.signer.empty() ? txt("unsigned") : txtf("signed by %s", shown(package.signer)));
    m_signer->setProperty("keyId", QString::fromStdString(package.trust.signerKeyId));
    if (package.releaseId > 0) m_release->setText(txtf("release %s", static_cast<qlonglong>(package.releaseId)));
    m_release->setProperty("releaseId", static_cast<qlonglong>(package.releaseId));
    for (const auto& note : package.notes) addNotice(shown(note));
    // Each tile is shown again with the state it already has, so that only the version on it
    // changes.
    for (auto& [slot, tile] : m_tiles) tile->show(tile->tile(), shown(package.version));
    refreshControls();
}

// takeItem hands the removed line over to the caller, which is why the loop deletes it. With the
// 501st line the first one goes.
void StationWindow::addNotice(const QString& text)
{
    const QString line = now().toString(QStringLiteral("HH:mm:ss  ")) + text;
    m_notices->addItem(line);
    while (m_notices->count() > kMaxNotices) delete m_notices->takeItem(0);
    m_notices->scrollToBottom();
}

void StationWindow::takeTile(const Tile& tile)
{
    // A newer tile replaces one still waiting for the same slot, so a burst of progress costs one
    // draw and shows the latest state.
    m_pending[tile.slot] = tile;
    // A result is drawn at once; progress waits for the next draw.
    const bool result = tile.state == TileState::Pass || tile.state == TileState::Fail || tile.state == TileState::Empty ||
                        tile.state == TileState::Refused;
    // A result draws the other slots' waiting tiles along with its own. A timer that is already
    // running is left alone: restarting it on each tile would put the draw off for as long as
    // tiles come less than 200 ms apart.
    if (result) drawPending();
    else if (!m_drawTimer.isActive()) m_drawTimer.start();
}

void StationWindow::drawPending()
{
    // Everything pending is drawn now, so a draw still scheduled would find nothing to do.
    m_drawTimer.stop();
    const QString version = m_package ? shown(m_package->version) : QString();
    for (const auto& [slot, tile] : m_pending) {
        TileWidget* w = tileWidget(slot);
        // Has to be read before show() replaces the widget's tile, or no change of state could be
        // seen.
        const TileState before = w->tile().state;
        // Only a change of state counts as a new result: a failed tile that is drawn again as
        // failed does not sound twice, and a run marked quiet does not sound at all.
        const bool newResult = before != tile.state && !tile.run.quiet;
        w->show(tile, version);
        if (newResult && tile.state == TileState::Fail) alarm();
    }
    m_pending.clear();
    // Runs after the tiles are updated, because the buttons depend on anyBusy(), which reads the
    // widgets.
    refreshControls();
    // The clock is started only if it stands still. Draws can come every 200 ms, and restarting a
    // 1000 ms timer each time would keep it from ever firing.
    if (anyBusy()) {
        if (!m_clockTimer.isActive()) m_clockTimer.start();
    } else {
        m_clockTimer.stop();
    }
}

void StationWindow::tickClocks()
{
    for (auto& [slot, tile] : m_tiles)
        if (tile->busy()) tile->tick();
    // Nothing has been counted since the last call, but time has passed, so the units per hour
    // must be worked out again.
    showCounters(m_counters);
}

// Looks at the drawn tiles, not at m_pending, so it can lag behind the session by up to one draw.
bool StationWindow::anyBusy() const
{
    for (const auto& [slot, tile] : m_tiles)
        if (tile->busy()) return true;
    return false;
}

void StationWindow::showCounters(const StationCounters& total)
{
    // The total is stored as it came; the lot's start is subtracted only for display. takeLot and
    // tickClocks pass this stored total back in.
    m_counters = total;
    const StationCounters c = countersSince(total, m_lotStart);
    const double hours = static_cast<double>(vlx::clock().tickMs() - m_startMs) / 3'600'000.0;
    // The finished units' yield with their count, as the terminal's summary says it.
    const auto yieldShown = yieldText(c.passed, c.units);
    const QString yield = yieldShown ? QString::fromStdString(*yieldShown) : QStringLiteral("—");
    // Units per hour once the station has run a minute, as the terminal's summary says them.
    const QString perHour = hours >= 1.0 / 60 ? QString::number(c.units / hours, 'f', 0) : QStringLiteral("—");
    // Without a finished unit there is no mean to show. A mean of 12340 ms reads "12.3 s".
    const QString mean = c.units > 0 ? QString::number(static_cast<double>(c.meanMs) / 1000.0, 'f', 1) + QStringLiteral(" s")
                                     : QStringLiteral("—");
    m_counterLabel->setText(txtf("Units %s   Passed %s   Failed %s   Yield %s   Units/hour %s   Mean %s", c.units, c.passed,
                                 c.failed, yield, perHour, mean));
    m_counterLabel->setProperty("units", c.units);
    m_counterLabel->setProperty("passed", c.passed);
    m_counterLabel->setProperty("failed", c.failed);
    // A property needs a number, so it holds 0.0 where yieldPercent gives none; the label is what
    // tells the two apart.
    m_counterLabel->setProperty("yield", yieldPercent(c.passed, c.units).value_or(0.0));
    if (m_opts.batchTarget > 0) {
        // Only passed units bring the batch closer. With a target of 100, 97 passed leave 3, and
        // 103 passed leave 0 rather than a negative number.
        const int left = std::max(0, m_opts.batchTarget - c.passed);
        m_batch->setText(left > 0 ? txtf("Batch: %s to go of %s", left, m_opts.batchTarget)
                                  : txtf("Batch of %s done", m_opts.batchTarget));
        m_batch->setProperty("left", left);
        // The counters are shown again every second while units run, so the flag keeps the notice
        // and the sound to one time. takeLot clears it for the next lot.
        if (left == 0 && !m_batchAnnounced) {
            m_batchAnnounced = true;
            addNotice(txtf("The batch of %s units is done.", m_opts.batchTarget));
            alarm();
        }
    }
}

void StationWindow::showLot()
{
    const LotLabels l = m_session.lotLabels();
    // An empty label shows as a dash. The properties below keep the texts as they are, neither
    // escaped nor replaced.
    const auto orNone = [](const std::string& text) { return text.empty() ? QStringLiteral("—") : shown(text); };
    m_lot->setText(txtf("Lot %s   Work order %s   Operator %s", orNone(l.lot), orNone(l.workOrder), orNone(l.operatorName)));
    m_lot->setProperty("lot", QString::fromStdString(l.lot));
    m_lot->setProperty("workOrder", QString::fromStdString(l.workOrder));
    m_lot->setProperty("operator", QString::fromStdString(l.operatorName));
}

LotDialog* StationWindow::newLotDialog()
{
    // Made anew each time, so that it starts from the session's present labels and the names
    // remembered so far.
    auto* dialog = new LotDialog(m_session.lotLabels(), readOperatorNames(operatorNamesPath()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog] { takeLot(dialog->labels()); });
    return dialog;
}

bool StationWindow::takeLot(const LotLabels& labels)
{
    // Has to be read before newLot, after which the session may already return the new labels.
    const LotLabels before = m_session.lotLabels();
    if (!m_session.newLot(labels)) return false;
    // The name is remembered even if the labels turn out unchanged. Failing to store it gives a
    // notice only; the lot has been accepted by then.
    if (!labels.operatorName.empty()) {
        std::string error;
        if (!rememberOperatorName(operatorNamesPath(), labels.operatorName, error))
            addNotice(txtf("The operator's name is not kept for next time: %s", shown(error)));
    }
    // Confirming the dialog without a change must not set the header's counters and the batch back
    // to zero.
    if (labels == before) return true;
    // The present totals become the new zero point. After 120 units the header starts again at 0,
    // while m_counters still holds 120.
    m_lotStart = m_counters;
    m_batchAnnounced = false;
    showLot();
    showCounters(m_counters);
    return true;
}

void StationWindow::showSpool(int64_t waiting)
{
    m_spoolWaiting = waiting;
    // Built from the bare target each time, so the remark about waiting records disappears once
    // the number is back to 0.
    QString text = QString::fromStdString(m_session.historyTarget());
    if (waiting > 0) text += QStringLiteral(" — ") + txtf("%s records wait to be sent", static_cast<qlonglong>(waiting));
    m_history->setText(text);
    m_history->setProperty("spooled", static_cast<qlonglong>(waiting));
}

// An empty reason hides the banner. The session calls this only when the reason has changed, and
// with an empty one once the release is no longer held.
void StationWindow::showReleaseHeld(const std::string& why)
{
    m_releaseHeld->setText(why.empty() ? QString() : txtf("No new unit is started: %s", shown(why)));
    m_releaseHeld->setVisible(!why.empty());
}

void StationWindow::alarm()
{
    if (!m_sound->isChecked()) return;
    QApplication::beep();
    // Counts the sounds made, not the failures: with the box unchecked nothing is added. The
    // property does not exist before the first sound, and toInt() then gives 0.
    setProperty("alarms", property("alarms").toInt() + 1);
}

void StationWindow::showLog(int slot)
{
    openSlotLog(tileWidget(slot)->tile(), this);
}

// A run of the table has its log while it is the last run on its slot's tile.
void StationWindow::showRunLog(const RunRecord& record)
{
    // A record need not belong to a slot, and one without has no tile to look at.
    if (!record.slot) return;
    // Looked up with find rather than tileWidget, which would add an empty tile to the grid for a
    // slot that has none.
    const auto it = m_tiles.find(*record.slot);
    // The tile holds only its latest run. Opening an older row would otherwise show the log of a
    // different unit, so such a click does nothing.
    if (it == m_tiles.end() || it->second->tile().run.recordId != record.id) return;
    openSlotLog(it->second->tile(), this);
}

void StationWindow::refreshControls()
{
    // The package is changed only while no unit runs, and never while the server decides it.
    const bool idle = !anyBusy() && !m_session.busy();
    // Both the tiles and the session are asked, since a unit may have started whose tile is not
    // drawn yet.
    m_change->setEnabled(idle && !m_closing && !m_opts.releaseFromServer);
    // m_closing is not reset once it is set, so after a stop or a cut both buttons stay disabled.
    m_stop->setEnabled(m_session.active() && !m_closing);
}

// Checks, loads and only then hands over: the header and m_package change after the session has
// accepted the package, so a refusal at an earlier step leaves both as they were.
void StationWindow::changePackage()
{
    if (m_opts.releaseFromServer) return;
    if (anyBusy() || m_session.busy()) {
        addNotice(txt("The package can be changed only while no unit runs."));
        return;
    }
    const QString folder = QFileDialog::getExistingDirectory(this, txt("Package folder"),
                                                             m_package ? QString::fromStdString(m_package->folder) : QString());
    // The operator cancelled the dialog.
    if (folder.isEmpty()) return;
    std::string error;
    // A refused package is not loaded: the box says why, and the running package stays.
    PackageRefusal refusal;
    const auto package = loadStationPackage(folder.toStdString(), m_opts.trustedKeysDir, m_session.config(), error, &refusal);
    if (!package) {
        m_session.recordRefusal(refusal);
        m_today->reload();
        // The refusal may quote the package's control file: plain text, never markup.
        QMessageBox refused(QMessageBox::Warning, windowTitle(), shown(error), QMessageBox::Ok, this);
        refused.setTextFormat(Qt::PlainText);
        refused.exec();
        return;
    }
    // The session has to agree once more. Events go on being handled while the folder dialog is
    // open, so a unit may have started since the check at the top.
    if (!m_session.changePackage(*package)) {
        addNotice(txt("The package can be changed only while no unit runs."));
        return;
    }
    // The new package's supervisor counts from nothing: so does the header, whatever the lot.
    m_lotStart = {};
    showPackage(*package);
    addNotice(txtf("Package %s (SHA-256 %s)", QString::fromStdString(package->folder),
                   QString::fromStdString(package->digest.sha256)));
}

// `error` is filled by whichever step failed, the reading of the history or the writing of the
// file.
bool StationWindow::exportToday(const QString& path, QString& error) const
{
    // The table is brought up to date first, so that the file holds the rows the operator
    // then sees, in the history's order.
    if (!m_today->reloadNow(error)) return false;
    const std::vector<RunRecord> records = m_today->shownRecords();
    QFile file(path);
    const std::string csv = historyCsv(records);
    // Opened without the Text flag, so the bytes go out as historyCsv made them, with no line ends
    // translated. A write that takes fewer bytes than given counts as failed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) != static_cast<qint64>(csv.size())) {
        error = file.errorString();
        return false;
    }
    return true;
}

void StationWindow::exportTodayAsked()
{
    // The ISO form of the day makes the suggested names sort by date.
    const QString name = QStringLiteral("vlx730-%1.csv").arg(now().date().toString(Qt::ISODate));
    const QString path = QFileDialog::getSaveFileName(this, txt("Export today as CSV"), name, QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty()) return;
    QString error;
    if (!exportToday(path, error)) QMessageBox::warning(this, windowTitle(), error);
    else addNotice(txtf("Today's records written to %s", path));
}

// Leaves m_stayAtEnd as it is: that flag, set by the callers, decides in sessionEnded whether the
// window then closes.
void StationWindow::stopAfterRunning()
{
    m_closing = true;
    m_session.stopAfterRunningUnits();
    refreshControls();
}

// The operator's stop leaves the window open once the running units have finished, so that
// their final tiles are seen; closing it then ends the program.
void StationWindow::stopAsked()
{
    // Set before the stop is asked for, because with no unit running the session can end right
    // away, and sessionEnded reads the flag.
    m_stayAtEnd = true;
    stopAfterRunning();
}

void StationWindow::signalled(int signal)
{
    // Overrides an earlier stop or cut by the operator: nobody may be there to close the window
    // after a signal.
    m_stayAtEnd = false;
    m_session.interrupt(signal);
}

void StationWindow::sessionEnded()
{
    // The end was not asked for with the stop button or a cut, so nobody waits to read the final
    // tiles.
    if (!m_stayAtEnd) {
        closeForGood();
        return;
    }
    m_endedOpen = true;
    // The last tiles may still be waiting for the draw timer; they are drawn now, ahead of the
    // summary.
    drawPending();
    // These are the totals since the station started, not the lot's share that the header shows.
    const StationCounters& c = m_counters;
    addNotice(txtf("The station has stopped. Units: %s, passed: %s, failed: %s. Close the window to end the program.", c.units,
                   c.passed, c.failed));
    refreshControls();
}

void StationWindow::closeForGood()
{
    // Set before close(), which runs closeEvent, where the flag skips the question and the stop.
    m_closeForGood = true;
    close();
}

// Accepts the event at once when closing for good, or when the session is neither busy nor active.
// In the other cases the window stays for now, and an accepted stop closes it later through
// sessionEnded and closeForGood.
void StationWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeForGood || !m_session.busy()) {
        if (!m_closeForGood && m_session.active()) {
            // Idle: the supervisor ends at once and the program with it.
            event->ignore();
            // The event is refused first, because the session has to end before the window goes.
            stopAfterRunning();
            return;
        }
        event->accept();
        return;
    }
    event->ignore();
    // Units run: closing waits for them unless the operator confirms twice that their runs are cut.
    QMessageBox ask(QMessageBox::Question, windowTitle(),
                    txt("Units are being updated. Close the station once the running units have finished?"),
                    QMessageBox::NoButton, this);
    ask.setObjectName(QStringLiteral("closeQuestion"));
    QPushButton* later = ask.addButton(txt("Close when they have finished"), QMessageBox::AcceptRole);
    QPushButton* cut = ask.addButton(txt("Cut the runs…"), QMessageBox::DestructiveRole);
    ask.addButton(txt("Keep running"), QMessageBox::RejectRole);
    ask.exec();
    // "Keep running" matches neither branch, so the runs and the window go on as before.
    if (ask.clickedButton() == later) {
        stopAfterRunning();
    } else if (ask.clickedButton() == cut) {
        // No is the default button, so that pressing Enter out of habit does not cut a transfer.
        const auto sure = QMessageBox::warning(
            this, windowTitle(),
            txt("Cutting a transfer leaves its unit without working firmware until it is updated again. Cut the running "
               "runs now?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (sure == QMessageBox::Yes) {
            // The aborted units' tiles stay in view until the operator closes the window.
            m_stayAtEnd = true;
            // Set here because a cut does not pass through stopAfterRunning; refreshControls needs
            // it to disable the buttons.
            m_closing = true;
            m_session.cutRunningUnits();
            refreshControls();
        }
    }
}
