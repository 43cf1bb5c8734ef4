// The window in the locale's language: the texts of the string table, the dialog's own
// controls and the buttons of its question boxes follow the locale variables; a resource
// package beside the program wins whatever the locale; the dialog widens for its texts.
#include "tests/ui/QtTestSupport.h"
#include "tests/ui/ShownDialog.h"

#include "platform/Language.h"
#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "ui/qt/FirmUpdateProgram.h"
#include "ui/qt/QtMessageBoxHost.h"

#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace {

struct LocaleCase {
    const char* name;
    std::map<std::string, std::string> vars;
    bool english;
};
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

QString buttonText(CUpdateDialogWindow& w, int id) { return qobject_cast<QPushButton*>(w.Control(id))->text(); }

class WindowLanguage : public ::testing::TestWithParam<LocaleCase> {};

} // namespace

TEST_P(WindowLanguage, TextsControlsAndBoxButtonsSpeakTheLocalesLanguage)
{
    const auto& c = GetParam();
    LocaleEnvironment env(c.vars);
    TestPackageDir dir;
    CFirmUpdateProgram program(dir.path());
    CUpdateDialogWindow& w = program.Window();
    ASSERT_TRUE(initAndShow(program));

    const auto* area = qobject_cast<QLabel*>(w.Control(1002));
    if (c.english) {
        EXPECT_EQ(program.Language(), "en");
        EXPECT_EQ(w.windowTitle(), QStringLiteral("VLX730NA Firmware Update(1.00)"));
        EXPECT_EQ(area->text(), QStringLiteral("Connect only one VLX730NA by USB, connect its AC adapter, then press "
                                               "the [Update] button."));
        EXPECT_EQ(buttonText(w, 1000), QStringLiteral("Update"));
        EXPECT_EQ(buttonText(w, 1), QStringLiteral("Close"));
    } else {
        EXPECT_EQ(w.windowTitle(), QStringLiteral("VLX730NA ファームウェアアップデート(1.00)"));
        EXPECT_EQ(area->text(), QString::fromStdU16String(*BuiltinString(StringId::Instruction)));
        EXPECT_EQ(buttonText(w, 1000), QStringLiteral("アップデート"));
        EXPECT_EQ(buttonText(w, 1), QStringLiteral("閉じる"));
    }
    // No text is clipped: the message area holds the instruction, and the dialog is wide
    // enough for the title in a bold title-bar font.
    EXPECT_LE(area->heightForWidth(area->width()), area->height());
    QFont titleFont = w.font();
    titleFont.setBold(true);
    EXPECT_GT(w.width(), QFontMetrics(titleFont).horizontalAdvance(w.windowTitle()));
    SaveScreenshot(w, QStringLiteral("language-%1").arg(QString::fromLatin1(c.name)));

    // The question after an unconfirmed version, with buttons in the same language.
    BoxWatcher boxes;
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) {
        SaveScreenshot(box, QStringLiteral("language-%1-question").arg(QString::fromLatin1(c.name)));
    };
    const QString no = c.english ? QStringLiteral("&No") : QStringLiteral("いいえ(&N)");
    boxes.script({no});
    EXPECT_EQ(AfxMessageBox(LoadString(StringId::AskVersionRetry), MB_YESNO), IDNO);
    ASSERT_EQ(boxes.seen().size(), 1u);
    const SeenBox& seen = boxes.seen().front();
    if (c.english) {
        EXPECT_EQ(seen.caption, QStringLiteral("Firmware Update"));
        EXPECT_EQ(seen.text, QStringLiteral("Check the firmware version again?"));
        EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("&Yes"), no}));
    } else {
        EXPECT_EQ(seen.caption, QStringLiteral("ファームウェアアップデート"));
        EXPECT_EQ(seen.buttons, (QStringList{QStringLiteral("はい(&Y)"), no}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locale, WindowLanguage,
    ::testing::Values(LocaleCase{"C", {{"LANG", "C"}}, false},
                      LocaleCase{"Japanese", {{"LANG", "ja_JP.UTF-8"}}, false},
                      LocaleCase{"English", {{"LANG", "en_US.UTF-8"}}, true},
                      LocaleCase{"LanguageListFirst", {{"LANGUAGE", "en:ja"}, {"LANG", "ja_JP.UTF-8"}}, true},
                      LocaleCase{"LcAllBritish", {{"LC_ALL", "en_GB.UTF-8"}}, true},
                      LocaleCase{"JapaneseMessagesUnderEnglish", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}}, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A resource package beside the program replaces texts, dialog and buttons whatever the
// locale asks for; its layout is not widened.
TEST(WindowLanguage, ResourcePackageWinsOverTheLocale)
{
    LocaleEnvironment env(std::map<std::string, std::string>{{"LANG", "en_US.UTF-8"}});
    TestPackageDir dir;
    // A title long enough that the built-in layout would widen for it.
    dir.writeControlFile("#T# VLX730NA-NE Data Logger Series Maintenance Edition\n#V# 1.00\n#F# firm.bin\n"
                         "#N# 1\n#X# 8000\n#Y# 1F\n");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VLX_RCC_CAPTION_ONLY), dir.filePath(QStringLiteral("VLX730NANE_FirmUpdate.rcc"))));
    CFirmUpdateProgram program(dir.path());
    ASSERT_TRUE(program.Resources().FromPackage());
    ASSERT_TRUE(program.Dialog().OnInitDialog());
    EXPECT_EQ(program.Window().windowTitle(),
              QStringLiteral("VLX730NA-NE Data Logger Series Maintenance Edition Caption only(1.00)"));
    EXPECT_EQ(LoadString(StringId::Instruction), u"") << "a string the package lacks is empty, not English";
    // The package has no dialog of its own: the built-in one stands in, untranslated and unwidened.
    EXPECT_EQ(buttonText(program.Window(), 1000), QStringLiteral("アップデート"));
    EXPECT_EQ(program.Window().width(), 321);
}

namespace {

// The width a title needs in a typical window manager's title bar: bold DejaVu Sans (a
// proportional Latin face, wider than the half-width Latin of the Japanese dialog font) a
// point larger than the window's font, and 120 pixels for the icon, buttons and margins.
int typicalTitleBarWidth(const QString& title, const QWidget& window)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setBold(true);
    font.setPointSizeF(window.font().pointSizeF() + 1);
    return QFontMetrics(font).horizontalAdvance(title) + 120;
}

} // namespace

// The window and a box are wide enough for their whole title in a title bar, in both
// languages, Latin titles in the Japanese window included.
TEST(WindowLanguage, TitlesFitATitleBarInBothLanguages)
{
    const struct Case {
        const char* what;
        const char* lang;
        const char* product;   // the control file's #T#
        const char16_t* caption;   // a box's
    } cases[] = {
        {"English", "en_US.UTF-8", "VLX730NA", u"VLX730NA Firmware Update Maintenance"},
        {"Japanese", "ja_JP.UTF-8", "VLX730NA", u"VLX730NA ファームウェアアップデート"},
        {"Latin title in Japanese", "ja_JP.UTF-8", "VLX730NA-NE Data Logger", u"VLX730NA-NE Firmware Update Maintenance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LocaleEnvironment env(std::map<std::string, std::string>{{"LANG", c.lang}});
        TestPackageDir dir;
        dir.writeControlFile(QByteArray("#T# ") + c.product + "\n#V# 1.00\n#F# firm.bin\n#N# 1\n#X# 8000\n#Y# 1F\n");
        CFirmUpdateProgram program(dir.path());
        CUpdateDialogWindow& w = program.Window();
        ASSERT_TRUE(program.Dialog().OnInitDialog());
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_GE(w.width(), typicalTitleBarWidth(w.windowTitle(), w)) << w.windowTitle().toStdString();
        SaveScreenshot(w, QStringLiteral("title-%1").arg(QString::fromLatin1(c.what).replace(u' ', u'-')));

        CQtMessageBoxHost host;
        BoxWatcher boxes;
        int boxWidth = 0, boxNeeds = 0;
        boxes.onShown = [&](QMessageBox& box, const SeenBox&) {
            boxWidth = box.width();
            boxNeeds = typicalTitleBarWidth(box.windowTitle(), box);
        };
        host.showMessageBox(c.caption, u"OK?", MB_OK);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_GE(boxWidth, boxNeeds);
    }
}
