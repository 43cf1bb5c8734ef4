#include "ui/station/TileWidget.h"

#include "ui/station/PlainTextLabel.h"
#include "ui/station/StationTexts.h"
#include "ui/station/TileProgressBar.h"
#include "platform/Clock.h"
#include "platform/Language.h"
#include "platform/Text.h"
#include "station/RunFailure.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariant>

namespace {

using stationui::txt;
using stationui::shown;
using stationui::txtf;

// The colours of the states: blue for a unit plugged and starting, orange while it is
// written, purple while it restarts and is checked, green for PASS, red for FAIL.
QColor colourOf(const Tile& t)
{
    switch (t.state) {
    case TileState::Empty: return QColor(0xE0, 0xE0, 0xE0);
    case TileState::Running:
        // While running, the phase picks the colour: Starting and Waiting are blue, any other
        // phase is orange.
        return t.run.phase == GangPhase::Starting || t.run.phase == GangPhase::Waiting ? QColor(0x1E, 0x6F, 0xD9)
                                                                                       : QColor(0xF0, 0x8C, 0x00);
    case TileState::Restarting:
    case TileState::Checking: return QColor(0x7B, 0x3F, 0xB5);
    case TileState::Pass: return QColor(0x2E, 0x7D, 0x32);
    case TileState::Fail: return QColor(0xC6, 0x28, 0x28);
    case TileState::Refused: return QColor(0x6D, 0x4C, 0x41);
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when a state is added.
    return Qt::lightGray;
}

QStyle::StandardPixmap iconOf(TileState state)
{
    switch (state) {
    case TileState::Empty: return QStyle::SP_DriveHDIcon;
    case TileState::Running: return QStyle::SP_ArrowDown;
    case TileState::Restarting: return QStyle::SP_BrowserReload;
    case TileState::Checking: return QStyle::SP_FileDialogContentsView;
    case TileState::Pass: return QStyle::SP_DialogApplyButton;
    case TileState::Fail: return QStyle::SP_MessageBoxCritical;
    case TileState::Refused: return QStyle::SP_MessageBoxWarning;
    }
    return QStyle::SP_DriveHDIcon;
}

QString elapsedText(int64_t ms)
{
    // A negative time counts as zero, and part seconds are cut off: 125400 ms gives 125 s, shown
    // as "2:05". Minutes don't roll over into hours, so 3725 s reads "62:05".
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

constexpr auto label = stationui::plainTextLabel;

} // namespace

QString slotName(int slot)
{
    return txtf("USB slot %s", slot);
}

QString tileWord(const Tile& t)
{
    switch (t.state) {
    case TileState::Empty: return txt("waiting");
    case TileState::Running: return txt("running");
    case TileState::Restarting: return txt("restarting");
    case TileState::Checking: return txt("checking");
    // The result in the window's language, as the counters above the tiles say it.
    case TileState::Pass: return txt("PASS");
    case TileState::Fail: return txt("FAIL");
    case TileState::Refused: return txt("refused");
    }
    return {};
}

TileWidget::TileWidget(int slot, QWidget* parent) : QFrame(parent)
{
    m_tile.slot = slot;
    setObjectName(QStringLiteral("tile%1").arg(slot));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMinimumSize(230, 190);
    setCursor(Qt::PointingHandCursor);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(10, 8, 10, 8);
    box->setSpacing(3);
    m_name = label(this, 13, true, "name");
    box->addWidget(m_name);
    auto* result = new QHBoxLayout;
    m_icon = label(this, 12, false, "icon");
    m_word = label(this, 22, true, "word");
    result->addWidget(m_icon);
    result->addWidget(m_word, 1);
    box->addLayout(result);
    m_serial = label(this, 14, true, "serial");
    m_version = label(this, 11, false, "version");
    box->addWidget(m_serial);
    box->addWidget(m_version);
    m_phase = label(this, 11, false, "phase");
    box->addWidget(m_phase);
    auto* progress = new QHBoxLayout;
    m_bar = new TileProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(true);
    m_elapsed = label(this, 11, false, "elapsed");
    progress->addWidget(m_bar, 1);
    progress->addWidget(m_elapsed);
    box->addLayout(progress);
    m_detail = label(this, 10, false, "detail");
    m_detail->setWordWrap(true);
    box->addWidget(m_detail, 1);
    m_counts = label(this, 10, false, "counts");
    m_counts->setWordWrap(true);
    box->addWidget(m_counts);
    show(m_tile, {});
}

bool TileWidget::busy() const
{
    return m_tile.state == TileState::Running || m_tile.state == TileState::Restarting ||
           m_tile.state == TileState::Checking;
}

void TileWidget::show(const Tile& tile, const QString& toVersion)
{
    m_tile = tile;
    const GangSlot& r = tile.run;
    const bool empty = tile.state == TileState::Empty;
    m_name->setText(slotName(tile.slot));
    m_name->setToolTip(QString::fromStdString(tile.port));
    m_word->setText(tileWord(tile));
    m_serial->setText(empty ? QString() : shown(r.serial));
    // The unit's version before the run is not asked for; the one it gets is the package's.
    m_version->setText(empty || toVersion.isEmpty() ? QString() : QStringLiteral("→ %1").arg(toVersion));
    m_phase->setText(busy() ? QString::fromStdString(gangPhaseText(r.phase)) : QString());
    const int percent = r.blockCount > 0 ? r.percent() : 0;
    m_bar->setVisible(!empty);
    m_bar->setValue(tile.state == TileState::Pass ? 100 : percent);
    QString detail;
    if (tile.state == TileState::Fail && tile.removed) {
        detail = txtf("removed during the transfer (block %s of %s)", r.blocksDone, r.blockCount);
    } else if (tile.state == TileState::Fail) {
        // What happened and what to do; a run that did not say why keeps its code.
        if (!r.reason.empty()) detail = QString::fromStdString(runReasonText(r.reason, r.detail));
        else detail = r.status ? txtf("code %s", *r.status) : shown(r.outcome);
        if (!r.text.empty()) detail += QStringLiteral("\n") + QString::fromStdString(r.text);
    } else if (tile.state == TileState::Refused) {
        detail = QString::fromStdString(refusalText(r.reason));
    }
    if (tile.takeOut) detail = txt("take out") + (detail.isEmpty() ? QString() : QStringLiteral(" — ") + detail);
    m_detail->setText(detail);
    m_detail->setToolTip(detail);
    QString counts;
    if (tile.passed > 0 || tile.failed > 0) counts = txtf("%s passed, %s failed", tile.passed, tile.failed);
    if (tile.suspect()) counts += QStringLiteral("\n") + txtf("check the cable and socket: %s failures in a row", tile.failedInARow);
    m_counts->setText(counts);
    tick();
    paintState();
    setProperty("slot", tile.slot);
    setProperty("port", QString::fromStdString(tile.port));
    setProperty("state", QString::fromLatin1(tileStateName(tile.state)));
    setProperty("word", m_word->text());
    setProperty("serial", m_serial->text());
    setProperty("detail", detail);
    setProperty("takeOut", tile.takeOut);
    setProperty("percent", m_bar->value());
    setProperty("passed", tile.passed);
    setProperty("failed", tile.failed);
    setProperty("suspect", tile.suspect());
    // Last, so that whoever watches it sees every other property of this change already set.
    setProperty("changes", QVariant::fromValue<qulonglong>(tile.changes));
}

void TileWidget::tick()
{
    const GangSlot& r = m_tile.run;
    int64_t ms = r.elapsedMs;
    if (busy()) {
        const uint64_t now = vlx::clock().tickMs();
        // Both times are unsigned, so a start later than now would wrap to a huge value; the run's
        // own elapsedMs is kept then. Started at 10000 with now at 75000 gives 65000 ms, "1:05".
        if (now >= r.startedMs) ms = static_cast<int64_t>(now - r.startedMs);
    }
    m_elapsed->setText(m_tile.state == TileState::Empty ? QString() : elapsedText(ms));
}

void TileWidget::paintState()
{
    const QColor colour = colourOf(m_tile);
    const bool dark = m_tile.state != TileState::Empty;
    QPalette p = palette();
    p.setColor(QPalette::Window, colour);
    p.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    setPalette(p);
    for (auto* l : {m_name, m_word, m_serial, m_version, m_phase, m_elapsed, m_detail, m_counts}) l->setPalette(p);
    const QIcon icon = QApplication::style()->standardIcon(iconOf(m_tile.state));
    m_icon->setPixmap(icon.pixmap(32, 32));
}

void TileWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class runs after the signal, so a directly connected receiver must not delete the
    // tile.
    if (event->button() == Qt::LeftButton) Q_EMIT clicked(m_tile.slot);
    QFrame::mouseReleaseEvent(event);
}
