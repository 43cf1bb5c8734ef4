/*
 * Shows a slot's log in a read-only window, with its known words put in the window's language.
 * openSlotLog() passes each line through slotLogLine(), which splits off the time and hands the
 * rest to eventText(). That tries a unit line, then a phase, then a final state. What none of them
 * recognises is shown as it came, so a new kind of line is never lost.
 */
#include "ui/station/SlotLogDialog.h"

#include "ui/station/StationTexts.h"
#include "ui/station/TileWidget.h"
#include "station/WorkerWords.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

using stationui::shown;
using stationui::txt;
using stationui::txtf;

// The words of a line after its time: an event of the run, in the board's own spelling.
QString eventText(const QString& event)
{
    // "unit 00000A02" or "unit 00000A02, run 2"
    static const QRegularExpression unit(QStringLiteral("^unit (.*?)(?:, run (\\d+))?$"));
    // "unit 00000A02, run 2" captures "00000A02" and "2"; without a run the second capture is
    // empty.
    if (const auto m = unit.match(event); m.hasMatch())
        return m.captured(2).isEmpty() ? txtf("unit %s", m.captured(1)) : txtf("unit %s, run %s", m.captured(1), m.captured(2));
    // A phase, the transfer with its percentage: "transfer 40%".
    const QString word = event.section(QLatin1Char(' '), 0, 0);
    const QString rest = event.section(QLatin1Char(' '), 1);
    // Relies on the phases being numbered without gaps from 0 to Done.
    for (int k = 0; k <= static_cast<int>(GangPhase::Done); ++k) {
        const auto phase = static_cast<GangPhase>(k);
        if (word != QLatin1String(gangPhaseName(phase))) continue;
        const QString text = QString::fromStdString(gangPhaseText(phase));
        // A phase without a text of its own leaves this loop, and its line can still end up
        // unchanged below.
        if (text.isEmpty()) break;
        return rest.isEmpty() ? text : text + QLatin1Char(' ') + rest;
    }
    // How the run ended, with its reason or code: "fail block-rejected block=2/10 tries=3", "pass".
    for (const auto state : {TileState::Pass, TileState::Fail, TileState::Refused}) {
        if (word != QLatin1String(tileStateName(state))) continue;
        const QString text = state == TileState::Pass ? txt("pass") : state == TileState::Fail ? txt("fail") : txt("refused");
        return rest.isEmpty() ? text : text + QLatin1Char(' ') + rest;
    }
    return event;
}

} // namespace

QString slotLogLine(const std::string& line)
{
    // The board starts each event with its time: "   12.3 s  ".
    static const QRegularExpression timed(QStringLiteral("^( *\\d+\\.\\d s  )(.+)$"));
    const QString text = QString::fromStdString(line);
    const auto m = timed.match(text);
    // "   12.3 s  transfer 40%" keeps its first part, spaces included, and only "transfer 40%" is
    // translated. A line without a time is not translated at all.
    return m.hasMatch() ? m.captured(1) + eventText(m.captured(2)) : text;
}

// The dialog is shown without blocking and deletes itself when closed, so the returned pointer
// must not be used after that.
QDialog* openSlotLog(const Tile& tile, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("slotLog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(slotName(tile.slot) +
                           (tile.run.serial.empty() ? QString() : QStringLiteral(" — ") + shown(tile.run.serial)));
    auto* box = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(dialog);
    text->setReadOnly(true);
    QString all;
    // The log is copied once, at opening; lines added to the tile later do not appear in an open
    // window.
    for (const auto& line : tile.log) all += slotLogLine(line) + QLatin1Char('\n');
    if (all.isEmpty()) all = txt("No run in this slot yet.");
    text->setPlainText(all);
    box->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(txt("Close"));
    // The Close button has the reject role, so its click arrives as rejected; close() then
    // triggers the deletion.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    box->addWidget(buttons);
    dialog->resize(560, 420);
    dialog->show();
    return dialog;
}
