// The station window's texts in the window's language, and its tiles' progress bars
// readable at every fill, on Qt's offscreen platform without units.
#include "tests/ui/QtTestSupport.h"
#include "tests/common/JapaneseCatalog.h"
#include "platform/Language.h"
#include "station/SlotBoard.h"
#include "ui/station/AlarmBanner.h"
#include "ui/station/LotDialog.h"
#include "ui/station/QtTranslations.h"
#include "ui/station/SlotLogDialog.h"
#include "ui/station/TileWidget.h"
#include "ui/station/TodayRunsTable.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTranslator>

#include <cmath>

namespace {

// The window's texts and Qt's in Japanese while the object lives, as vlx730-station has
// them under a Japanese locale or none.
class JapaneseWindow {
public:
    JapaneseWindow()
    {
        m_qt = useQtTranslations("ja");
        EXPECT_TRUE(m_qt) << "Qt's Japanese translation (qt6-translations-l10n) is missing";
    }
    ~JapaneseWindow()
    {
        if (m_qt) QCoreApplication::removeTranslator(m_qt);
        delete m_qt;
    }

private:
    testsupport::JapaneseCatalog m_catalog;
    QTranslator* m_qt = nullptr;
};

bool hasLatinLetter(const QString& text)
{
    for (const QChar c : text)
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) return true;
    return false;
}

// A failed run through the slot board, as a worker's events give it: every phase, the
// transfer at 31 %, the end with its code.
Tile failedRun()
{
    SlotBoard board(PortSlots{}, 1);
    GangSlot run;
    run.slot = 1;
    run.identity = run.serial = "00000A02";
    run.blockCount = 100;
    for (const GangPhase phase : {GangPhase::Starting, GangPhase::Transfer, GangPhase::Pause, GangPhase::Restart,
                                  GangPhase::Check}) {
        run.phase = phase;
        run.blocksDone = phase == GangPhase::Transfer ? 31 : 100;
        board.slotChanged(run);
    }
    run.done = true;
    run.status = -3;
    board.slotFinished(run);
    return board.tile(1);
}

TEST(StationTexts, TheJapaneseWindowShowsTilesSlotLogAndExportDialogInJapanese)
{
    const JapaneseWindow japanese;
    TileWidget widget(1);
    Tile tile;
    tile.slot = 1;
    for (const auto& [state, word] : {std::pair{TileState::Pass, "合格"}, {TileState::Fail, "不合格"}}) {
        tile.state = state;
        widget.show(tile, QStringLiteral("1.00"));
        EXPECT_EQ(widget.property("word").toString().toStdString(), word);
    }
    // A failure says what happened and what to do in Japanese, with its particulars.
    tile.state = TileState::Fail;
    tile.run.done = true;
    tile.run.status = -12;
    tile.run.reason = "block-rejected";
    tile.run.detail = "block=3/10 tries=3";
    widget.show(tile, QStringLiteral("1.00"));
    EXPECT_EQ(widget.property("detail").toString().toStdString(),
              "機器がブロック 3 / 10 を受け付けませんでした (3 回試行)。ケーブルを確認してから、もう一度アップデートしてください。");
    tile.run = {};

    // The log: each line's words Japanese, the serial, percentage and code as they were.
    QDialog* log = openSlotLog(failedRun(), nullptr);
    const QStringList lines = log->findChild<QPlainTextEdit*>()->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    const QStringList expected = {QStringLiteral("機器 00000A02"), QStringLiteral("開始中"), QStringLiteral("転送中 31%"),
                                  QStringLiteral("再起動前の待機"), QStringLiteral("再起動中"), QStringLiteral("設定確認"),
                                  QStringLiteral("不合格 -3")};
    ASSERT_EQ(lines.size(), expected.size()) << lines.join(u'\n').toStdString();
    for (int k = 0; k < lines.size(); ++k) {
        EXPECT_TRUE(lines[k].endsWith(QStringLiteral(" s  ") + expected[k])) << lines[k].toStdString();
        EXPECT_FALSE(hasLatinLetter(lines[k].section(QStringLiteral(" s  "), 1).remove(QStringLiteral("00000A02"))))
            << lines[k].toStdString();
    }
    const auto* close = log->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    EXPECT_EQ(close->text().toStdString(), "閉じる");
    SaveScreenshot(*log, QStringLiteral("station-slot-log-ja"));
    delete log;

    // The CSV export's file dialog is Qt's own, as the window opens it to save: its labels and
    // buttons come from Qt's translation.
    QFileDialog dialog(nullptr, QString(), QString(), QStringLiteral("CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    QStringList dialogTexts;
    for (const auto label : {QFileDialog::LookIn, QFileDialog::FileName, QFileDialog::FileType, QFileDialog::Accept,
                             QFileDialog::Reject})
        dialogTexts << dialog.labelText(label);
    dialog.show();
    SaveScreenshot(dialog, QStringLiteral("station-export-dialog-ja"));
    // Qt's Japanese texts keep their mnemonic letter: "ファイル名(&N):".
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)"));
    for (QString text : dialogTexts) EXPECT_FALSE(hasLatinLetter(text.remove(mnemonic))) << text.toStdString();
}

// The lot dialog in Japanese: its title, its fields' labels, the rule a refused text breaks,
// and Qt's OK and Cancel.
TEST(StationTexts, TheJapaneseLotDialogAsksInJapanese)
{
    const JapaneseWindow japanese;
    LotDialog dialog({"L-1", "", ""}, {"Sato"});
    dialog.findChild<QComboBox*>(QStringLiteral("operator"))->setEditText(QStringLiteral("Sato\x1b"));
    dialog.show();
    QStringList texts = {dialog.windowTitle()};
    for (const auto* label : dialog.findChildren<QLabel*>()) texts << label->text();
    for (const auto* button : dialog.findChild<QDialogButtonBox*>()->buttons()) texts << button->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("作業者"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("作業者: 表示可能な1～40文字"))) << texts.join(u'|').toStdString();
    static const QRegularExpression mnemonic(QStringLiteral("\\(&.\\)"));
    // Qt's Japanese OK is "OK".
    texts.removeAll(QStringLiteral("OK"));
    for (QString text : texts) EXPECT_FALSE(hasLatinLetter(text.remove(mnemonic))) << text.toStdString();
    SaveScreenshot(dialog, QStringLiteral("station-lot-dialog-ja"));
}

// The table of today's runs speaks the window's one language: its headings, its box and the
// result of every outcome a run can have; the codes of why a run did not pass stay as stored.
TEST(StationTexts, TheTableOfTodaysRunsIsJapaneseInTheJapaneseWindow)
{
    const JapaneseWindow japanese;
    const TodayRunsTable table("");
    EXPECT_FALSE(hasLatinLetter(table.findChild<QCheckBox*>(QStringLiteral("failuresOnly"))->text()));
    EXPECT_FALSE(hasLatinLetter(table.findChild<QLabel*>(QStringLiteral("todayRunsProblem"))->text()));

    TodayRunsModel model;
    std::vector<RunRecord> records;
    for (const char* outcome : {"confirmed", "not-confirmed", "refused", "cancelled", "running", "aborted",
                                "interrupted", "no-result"}) {
        RunRecord r;
        r.outcome = outcome;
        records.push_back(r);
    }
    records[2].refusal = "unit-busy";
    model.setRecords(records);
    for (int column = 0; column < model.columnCount(); ++column)
        EXPECT_FALSE(hasLatinLetter(model.headerData(column, Qt::Horizontal).toString())) << column;
    QStringList words;
    for (int row = 0; row < model.rowCount(); ++row)
        words << model.index(row, TodayRunsModel::Result).data().toString();
    EXPECT_EQ(words, (QStringList{"不合格", "不合格", "不合格", "実行中", "取消", "拒否", "不合格", "合格"}));
    // The reason in Japanese words, its code in the tool tip.
    const QString reason = model.index(5, TodayRunsModel::Reason).data().toString();
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(hasLatinLetter(reason)) << reason.toStdString();
    EXPECT_EQ(model.index(5, TodayRunsModel::Reason).data(Qt::ToolTipRole).toString(), QStringLiteral("unit-busy"));
}

TEST(StationTexts, TheSlotLogOfTheProgramsOwnTextsKeepsTheBoardsWords)
{
    QDialog* log = openSlotLog(failedRun(), nullptr);
    const QString text = log->findChild<QPlainTextEdit*>()->toPlainText();
    for (const char* words : {"unit 00000A02", "starting", "transfer 31%", "pause before the restart", "restart",
                              "settings check", "fail -3"})
        EXPECT_TRUE(text.contains(QString::fromUtf8(words))) << words << "\n" << text.toStdString();
    EXPECT_EQ(log->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->text(), QStringLiteral("Close"));
    delete log;
    // A line that is no event of the run (a box text of the unit) stays as it came.
    EXPECT_EQ(slotLogLine("unit did not answer: transfer 3"), QStringLiteral("unit did not answer: transfer 3"));
}

double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QImage rendered(QProgressBar& bar, qreal dpr)
{
    QImage image(bar.size() * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(bar.parentWidget()->palette().color(QPalette::Window));
    bar.render(&image);
    return image;
}

// The pixels the text adds to the bar that stand out from what is under them (a contrast of
// at least 3:1, as for large text).
int legibleInk(QProgressBar& bar, qreal dpr)
{
    const QImage with = rendered(bar, dpr);
    bar.setTextVisible(false);
    const QImage without = rendered(bar, dpr);
    bar.setTextVisible(true);
    int ink = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 3.0) ++ink;
    return ink;
}

// The percentage stays readable wherever the fill ends under it: on every tile colour, at
// both densities, as many of its pixels stand out as when the fill is far from it.
TEST(StationTexts, TheProgressTextStaysReadableAtEveryFillOnEveryTile)
{
    struct State {
        TileState state;
        GangPhase phase;
    };
    const State states[] = {{TileState::Running, GangPhase::Starting}, {TileState::Running, GangPhase::Transfer},
                            {TileState::Restarting, GangPhase::Restart}, {TileState::Checking, GangPhase::Check},
                            {TileState::Fail, GangPhase::Transfer}};
    for (const qreal dpr : {1.0, 2.0}) {
        for (const State& s : states) {
            TileWidget widget(1);
            widget.resize(260, 200);
            Tile tile;
            tile.slot = 1;
            tile.state = s.state;
            tile.run.phase = s.phase;
            tile.run.blockCount = 100;
            widget.show(tile, QStringLiteral("1.00"));
            widget.ensurePolished();
            auto* bar = widget.findChild<QProgressBar*>();
            ASSERT_NE(bar, nullptr);
            bar->resize(180, bar->sizeHint().height());
            // One text at every fill, so that only the fill changes under it.
            for (const char* text : {"46%", "100%"}) {
                bar->setFormat(QString::fromLatin1(text));
                bar->setValue(0);
                const int clear = legibleInk(*bar, dpr);
                ASSERT_GT(clear, 0);
                for (int fill = 0; fill <= 100; fill += 2) {
                    bar->setValue(fill);
                    const int ink = legibleInk(*bar, dpr);
                    EXPECT_GE(ink, clear * 0.85) << tileStateName(s.state) << " " << text << " at " << fill << "%, density " << dpr;
                }
            }
            bar->setFormat(QStringLiteral("%p%"));
            bar->setValue(46);
            if (dpr == 1.0) SaveScreenshot(widget, QStringLiteral("station-tile-46-%1-%2").arg(tileStateName(s.state)).arg(gangPhaseName(s.phase)));
        }
    }
}

} // namespace

TEST(StationTexts, TheAlarmBannerSpeaksJapanese)
{
    const JapaneseWindow japanese;
    AlarmBanner banner;
    StationAlarm alarm;
    alarm.slot = 3;
    alarm.run.serial = "00012AB5";
    alarm.run.status = -12;
    banner.raiseAlarm(alarm);
    EXPECT_EQ(banner.property("text").toString().toStdString(), "USBスロット 3、機器 00012AB5: コード -12");
    alarm.kind = AlarmKind::SuspectSlot;
    alarm.failedInARow = 3;
    banner.raiseAlarm(alarm);
    EXPECT_EQ(banner.property("text").toString().toStdString(),
              "USBスロット 3、機器 00012AB5: ケーブルとソケットを確認してください: 3 回続けて失敗");
    EXPECT_EQ(banner.findChild<QLabel*>(QStringLiteral("alarmCount"))->text().toStdString(), "未確認のアラーム: 2");
    EXPECT_EQ(banner.findChild<QPushButton*>(QStringLiteral("acknowledgeAlarm"))->text().toStdString(), "確認しました");
}
