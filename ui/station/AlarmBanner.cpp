/*
 * Shows the latest alarm's text with the count of those not acknowledged, and flashes both between
 * two colour pairs. raiseAlarm() stores the clock's tick and starts the timer; each timeout runs
 * flash(), which works out the phase from the time passed and calls paint() only when it has
 * changed. acknowledge(), reached from the button or the keyboard, resets the count, stops the
 * timer and hides the frame. m_lit ties these together, as it holds the phase last painted.
 */
#include "ui/station/AlarmBanner.h"

#include "ui/station/PlainTextLabel.h"
#include "ui/station/StationTexts.h"
#include "ui/station/TileWidget.h"
#include "platform/Clock.h"
#include "station/RunFailure.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVariant>

namespace {

using stationui::shown;
using stationui::txt;
using stationui::txtf;

// The timer asks for the phase this often; the clock decides it.
constexpr int kFlashTimerMs = 100;

} // namespace

// The order of the checks decides which cause is told: a suspect slot gives its failure count
// whatever its run says, a removal comes before the run's reason, a reason before the status code,
// and the outcome is used only when there is no code either.
QString alarmReasonText(const StationAlarm& alarm)
{
    const GangSlot& r = alarm.run;
    if (alarm.kind == AlarmKind::SuspectSlot)
        return txtf("check the cable and socket: %s failures in a row", alarm.failedInARow);
    if (alarm.removed) return txtf("removed during the transfer (block %s of %s)", r.blocksDone, r.blockCount);
    if (!r.reason.empty()) return QString::fromStdString(runReasonText(r.reason, r.detail));
    return r.status ? txtf("code %s", *r.status) : shown(r.outcome);
}

AlarmBanner::AlarmBanner(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("alarmBanner"));
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    m_text = stationui::plainTextLabel(this, 18, true, "alarmText");
    m_text->setWordWrap(true);
    m_count = stationui::plainTextLabel(this, 12, true, "alarmCount");
    m_acknowledge = new QPushButton(txt("Acknowledge"), this);
    m_acknowledge->setObjectName(QStringLiteral("acknowledgeAlarm"));
    row->addWidget(m_text, 1);
    row->addWidget(m_count);
    row->addWidget(m_acknowledge);
    connect(m_acknowledge, &QPushButton::clicked, this, &AlarmBanner::acknowledge);
    m_timer.setInterval(kFlashTimerMs);
    connect(&m_timer, &QTimer::timeout, this, &AlarmBanner::flash);
    setProperty("alarms", 0);
    hide();
}

void AlarmBanner::raiseAlarm(const StationAlarm& alarm)
{
    ++m_alarms;
    const QString serial = alarm.run.serial.empty() ? shown(alarm.run.identity) : shown(alarm.run.serial);
    m_text->setText(txtf("%s, unit %s: %s", slotName(alarm.slot), serial, alarmReasonText(alarm)));
    m_count->setText(txtf("Alarms not acknowledged: %s", m_alarms));
    setProperty("alarms", m_alarms);
    setProperty("text", m_text->text());
    // Each alarm starts the flashing again from its first colours.
    m_raisedMs = vlx::clock().tickMs();
    // Set and painted here, because flash() skips a phase equal to m_lit.
    m_lit = true;
    paint();
    // The focus stays where the operator has it: a Space typed elsewhere acknowledges nothing.
    show();
    m_timer.start();
}

void AlarmBanner::acknowledge()
{
    m_alarms = 0;
    m_timer.stop();
    setProperty("alarms", 0);
    hide();
}

void AlarmBanner::flash()
{
    if (m_alarms == 0) return;
    // 700 ms after the alarm, 700 / 500 = 1 is odd, so amber; at 1200 ms the quotient is 2, so red
    // again.
    const bool lit = (vlx::clock().tickMs() - m_raisedMs) / kFlashMs % 2 == 0;
    if (lit == m_lit) return;
    m_lit = lit;
    paint();
}

void AlarmBanner::paint()
{
    // White on red, then black on amber: either reads on its own.
    QPalette p = palette();
    p.setColor(QPalette::Window, m_lit ? QColor(0xB7, 0x1C, 0x1C) : QColor(0xFF, 0xC1, 0x07));
    p.setColor(QPalette::WindowText, m_lit ? Qt::white : Qt::black);
    setPalette(p);
    m_text->setPalette(p);
    m_count->setPalette(p);
    setProperty("lit", m_lit);
}

void AlarmBanner::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter: acknowledge(); return;
    // Other keys go to the base class, so that they can still reach the parent widget.
    default: QFrame::keyPressEvent(event);
    }
}
