// The window built from dialog template 102: positions and sizes in pixels, visibility,
// focus order, window decoration, and whether every text fits and has glyphs.
#include "tests/ui/QtTestSupport.h"
#include "tests/ui/ShownDialog.h"

#include "app/StringTable.h"
#include "app/TextTemplate.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QFontInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ExpectedControl {
    int id;
    const char* className;
    QString text;
    QRect pixels; // with the dialog font's base units 6 × 13
    bool visible;
};

QPushButton* button(CUpdateDialogWindow& w, int id) { return qobject_cast<QPushButton*>(w.Control(id)); }

} // namespace

TEST(DialogLayout, ControlsStandWhereTemplate102PutsThem)
{
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    CUpdateDialogWindow& w = program.Window();

    // "MS UI Gothic" 9 pt is drawn with IPAGothic: 12 px, half-width letters 6 px wide,
    // 13 px from ascent to descent.
    EXPECT_EQ(QFontInfo(w.font()).family(), QStringLiteral("IPAGothic"));
    EXPECT_EQ(QFontInfo(w.font()).pixelSize(), 12);
    EXPECT_EQ(w.BaseUnits().cx, 6);
    EXPECT_EQ(w.BaseUnits().cy, 13);
    EXPECT_EQ(w.size(), QSize(321, 177));
    EXPECT_EQ(w.minimumSize(), w.maximumSize()) << "the dialog cannot be resized";
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VLX730ANAEアップデート")) << "the template's caption before start-up";

    const ExpectedControl expected[] = {
        {1, "QPushButton", QStringLiteral("閉じる"), {231, 141, 80, 24}, true},
        {2, "QPushButton", QStringLiteral("キャンセル"), {123, 143, 75, 23}, false},
        {1000, "QPushButton", QStringLiteral("アップデート"), {11, 11, 108, 41}, true},
        {1001, "QProgressBar", QString(), {11, 60, 300, 26}, true},
        {-1, "QLabel", QStringLiteral("Halvik Corporation"), {11, 146, 90, 20}, false},
        {1002, "QLabel", QString(), {11, 94, 300, 39}, true},
        {1003, "CLinkLabel", QStringLiteral("<a href=\"version\">バージョン</a>"), {246, 11, 65, 20}, true},
    };
    w.show();
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        QWidget* c = w.Control(e.id);
        ASSERT_NE(c, nullptr);
        EXPECT_STREQ(c->metaObject()->className(), e.className);
        EXPECT_EQ(c->geometry(), e.pixels);
        EXPECT_EQ(c->isVisible(), e.visible);
        if (auto* b = qobject_cast<QPushButton*>(c)) {
            EXPECT_EQ(b->text(), e.text);
        }
        if (auto* l = qobject_cast<QLabel*>(c)) {
            EXPECT_EQ(l->text(), e.text);
        }
    }
    EXPECT_TRUE(button(w, 1)->isDefault());
    EXPECT_FALSE(button(w, 1000)->isDefault());
    EXPECT_TRUE(qobject_cast<QLabel*>(w.Control(1002))->wordWrap());
    EXPECT_TRUE(qobject_cast<QLabel*>(w.Control(1003))->alignment() & Qt::AlignRight);
    EXPECT_FALSE(qobject_cast<QProgressBar*>(w.Control(1001))->isTextVisible());
    SaveScreenshot(w, QStringLiteral("layout-before-start-up"));
}

TEST(DialogLayout, TitleBarHasNoCloseBoxAndTheWindowIsATopLevelOfItsOwn)
{
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    const Qt::WindowFlags flags = program.Window().windowFlags();
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window) << "a normal window gets its own taskbar entry";
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(program.Window().parentWidget(), nullptr);
    EXPECT_FALSE(program.Window().windowIcon().isNull());
}

TEST(DialogLayout, TabGoesFromCloseToUpdateToVersionSkippingHiddenAndStaticControls)
{
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    CUpdateDialogWindow& w = program.Window();
    ASSERT_TRUE(program.Dialog().OnInitDialog());
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));

    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), w.Control(1))
        << "the first control in tab order has the focus, not " << QApplication::focusWidget()->objectName().toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.Control(1000));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.Control(1003));
    {
        // The link is selected as soon as it has the focus: Enter follows it.
        BoxWatcher boxes;
        QTest::keyClick(w.Control(1003), Qt::Key_Return);
        EXPECT_TRUE(WaitUntil([&] { return boxes.seen().size() == 1 && !boxes.openBox(); }));
    }
    // The offscreen platform has no window manager to hand the activation back.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    ASSERT_EQ(QApplication::focusWidget(), w.Control(1003)) << "the focus returns to the link after the box";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.Control(1)) << QApplication::focusWidget()->objectName().toStdString();
}

// Every text the window can show has glyphs in the dialog font and fits its control: the
// button texts on one line, each message-area text within the area's three lines.
TEST(DialogLayout, EveryTextHasGlyphsAndFitsItsControl)
{
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    CUpdateDialogWindow& w = program.Window();
    const QFontMetrics fm(w.font());

    QStringList all;
    for (int id : BuiltinStringIds()) all << QString::fromStdU16String(LoadString(id));
    for (int id : {1, 2, 1000}) all << button(w, id)->text();
    all << QStringLiteral("バージョン") << QStringLiteral("Halvik Corporation");
    for (const QString& text : all)
        for (const char32_t ch : text.toUcs4())
            if (ch != U'\n') {
                EXPECT_TRUE(fm.inFontUcs4(ch)) << text.toStdString() << " U+" << std::hex << uint32_t(ch);
            }

    for (int id : {1, 1000}) {
        QPushButton* b = button(w, id);
        EXPECT_LT(fm.horizontalAdvance(b->text()), b->width() - 8) << b->text().toStdString();
    }
    auto* link = qobject_cast<QLabel*>(w.Control(1003));
    EXPECT_LE(link->sizeHint().width(), link->width());
    EXPECT_LE(link->sizeHint().height(), link->height());

    auto* area = qobject_cast<QLabel*>(w.Control(1002));
    const std::u16string areaTexts[] = {
        LoadString(StringId::Instruction),
        LoadString(StringId::Updating),
        LoadString(StringId::Restarting),
        LoadString(StringId::UpdateSucceeded),
        LoadString(StringId::VersionUnconfirmed),
        FillCodeTemplate(LoadString(StringId::UpdateFailed), -2),
        FillCodeTemplate(LoadString(StringId::UpdateFailedRetry), -12),
    };
    for (const auto& text : areaTexts) {
        program.Dialog().View()->setMessageText(text);
        EXPECT_LE(area->heightForWidth(area->width()), area->height()) << QString::fromStdU16String(text).toStdString();
    }
}

// On a screen of twice the density the layout keeps its size in device-independent pixels
// and is drawn with twice the pixels; the icon has a picture for that density. The test
// runs once more with QT_SCALE_FACTOR=2.
TEST(DialogLayout, HighDensityScreenDrawsTheSameLayoutWithMorePixels)
{
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    CUpdateDialogWindow& w = program.Window();
    ASSERT_TRUE(initAndShow(program));

    const qreal ratio = w.devicePixelRatioF();
    // The title after start-up needs more than the template's 321 pixels of width.
    const QSize size = w.size();
    EXPECT_EQ(size.height(), 177);
    EXPECT_GT(size.width(), 321);
    const QPixmap picture = w.grab();
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
    EXPECT_EQ(picture.size(), (QSizeF(size) * ratio).toSize());
    EXPECT_TRUE(w.windowIcon().availableSizes().contains(QSize(64, 64)));
    if (ratio > 1) SaveScreenshot(w, QStringLiteral("idle-high-density"));
}
