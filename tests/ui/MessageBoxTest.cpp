// Message boxes: caption string 500, buttons and icon by type, the answer returned, boxes
// asked for by the worker thread, and the version box opened from the link.
#include "tests/ui/QtTestSupport.h"
#include "tests/ui/ShownDialog.h"

#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

QString qs(int id) { return QString::fromStdU16String(LoadString(id)); }

// BoxWatcher compares the whole button text, so the mnemonic part with its ampersand belongs to
// these constants.
const QString kYes = QStringLiteral("はい(&Y)");
const QString kNo = QStringLiteral("いいえ(&N)");
const QString kOk = QStringLiteral("OK");

// boxes is declared last and so destroyed first: its polling stops before the window and the
// package folder go away.
class MessageBoxes : public ::testing::Test {
protected:
    TestPackageDir dir;
    CFirmUpdateProgram program{dir.path()};
    BoxWatcher boxes;
};

} // namespace

TEST_F(MessageBoxes, TypeSetsButtonsAndIconAndTheClickedButtonIsTheAnswer)
{
    struct Case {
        uint32_t type;
        QString click;
        QMessageBox::Icon icon;
        QStringList buttons;
        int answer;
    };
    // MB_OK is zero in the Win32 scheme, so the second and third rows ask for the same box.
    // MB_YESNO appears twice to click both buttons and tell IDYES from IDNO.
    const Case cases[] = {
        {MB_OK, kOk, QMessageBox::NoIcon, {kOk}, IDOK},
        {MB_ICONINFORMATION, kOk, QMessageBox::Information, {kOk}, IDOK},
        {MB_ICONINFORMATION | MB_OK, kOk, QMessageBox::Information, {kOk}, IDOK},
        {MB_YESNO, kYes, QMessageBox::NoIcon, {kYes, kNo}, IDYES},
        {MB_YESNO, kNo, QMessageBox::NoIcon, {kYes, kNo}, IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        boxes.script({c.click});
        // seen() keeps growing over the loop, so each round checks for exactly one more box and
        // then reads the last one.
        const size_t before = boxes.seen().size();
        // This call blocks until the box is answered. The watcher's timer keeps firing in the
        // box's event loop and clicks the scripted button.
        EXPECT_EQ(AfxMessageBox(u"テキスト\n二行目", c.type), c.answer);
        ASSERT_EQ(boxes.seen().size(), before + 1);
        const SeenBox& seen = boxes.seen().back();
        EXPECT_EQ(seen.caption, qs(StringId::AppCaption));
        EXPECT_EQ(seen.text, QStringLiteral("テキスト\n二行目"));
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
    }
}

TEST_F(MessageBoxes, EscapeAnswersAnOkBoxButNotAYesNoBox)
{
    // With answering off, the watcher records the box and runs onShown but clicks nothing, so the
    // keys and clicks below are what end the boxes.
    boxes.answer = false;
    bool yesNoStayedOpen = false;
    boxes.onShown = [&](QMessageBox& box, const SeenBox& seen) {
        QTest::keyClick(&box, Qt::Key_Escape);
        // Two buttons mark the Yes/No box. Escape has already been sent to it, and close() is
        // tried as well before looking whether it is still visible.
        if (seen.buttons.size() == 2) {
            box.close();
            yesNoStayedOpen = box.isVisible();
            // Index 1 is the No button, hence IDNO below. Without this click the box would stay
            // open and AfxMessageBox would not return.
            QTest::mouseClick(box.buttons().at(1), Qt::LeftButton);
        }
    };
    EXPECT_EQ(AfxMessageBox(u"OK box", MB_OK), IDOK);
    EXPECT_EQ(AfxMessageBox(u"Yes/No box", MB_YESNO), IDNO);
    EXPECT_TRUE(yesNoStayedOpen) << "neither Escape nor a close request answers a Yes/No box";
}

TEST_F(MessageBoxes, BoxOfTheWorkerThreadIsShownOnTheGuiThreadWhileTheWorkerWaits)
{
    program.Window().show();
    boxes.script({kYes});
    // Zero stands for "not answered yet"; IDYES and IDNO are both nonzero.
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = AfxMessageBox(qs(StringId::UsbOpenError).toStdU16String(), MB_YESNO); });
    // Events must be processed here before the join: the worker waits for a box that this thread
    // has to show, so joining first would leave both waiting.
    const bool answered = WaitUntil([&] { return answer.load() != 0; });
    worker.join();
    // Asserted after the join, because a failed assertion returns from the test and destroying a
    // joinable std::thread ends the process.
    ASSERT_TRUE(answered);
    EXPECT_EQ(answer.load(), IDYES);
    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_TRUE(boxes.seen()[0].onGuiThread);
    EXPECT_EQ(boxes.seen()[0].text, qs(StringId::UsbOpenError));
    EXPECT_EQ(boxes.seen()[0].caption, qs(StringId::AppCaption));
}

TEST_F(MessageBoxes, VersionLinkOpensTheVersionBox)
{
    CUpdateDialogWindow& w = program.Window();
    ASSERT_TRUE(initAndShow(program));
    boxes.onShown = [&](QMessageBox& box, const SeenBox&) {
        SaveScreenshot(box, QStringLiteral("version-box"));
        SaveScreenshot(w, QStringLiteral("version-box-owner"));
    };

    // Click in the middle of the right-aligned link text.
    auto* link = qobject_cast<QLabel*>(w.Control(IDC_VERSION));
    // The text ends at the label's right edge, so its middle lies half a text width to the left of
    // it: a label 120 wide with text 60 wide is clicked at x = 90.
    const int textWidth = QFontMetrics(link->font()).horizontalAdvance(QStringLiteral("バージョン"));
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() - textWidth / 2, link->height() / 3));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.seen().empty() && !boxes.openBox(); }));

    const SeenBox& box = boxes.seen()[0];
    const QStringList lines = box.text.split(u'\n');
    // The lines are indexed up to 4 below, so a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], QStringLiteral("VLX730NA ファームウェアアップデート(1.00)"));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_TRUE(lines[2].contains(QStringLiteral("Halvik Corporation")));
    // Then what the package check found: with no key trusted, that the package is unsigned.
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_EQ(lines[4], qs(StringId::PackageNotSigned));
    EXPECT_EQ(box.caption, qs(StringId::AppCaption));
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.buttons, QStringList{kOk});
}
