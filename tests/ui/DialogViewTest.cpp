// The window as the dialog core's view: start-up texts, progress timer, posted calls,
// the cancel command, and the start-up that ends before the window appears.
#include "tests/ui/QtTestSupport.h"

#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace {

QString qs(int id) { return QString::fromStdU16String(LoadString(id)); }

// Members are built in this order and destroyed in reverse: dir writes the demo control file and
// redirects the module folder before program is constructed on it, and both outlive the window. w
// and dlg are references into program, so they own nothing.
class DialogView : public ::testing::Test {
protected:
    QProgressBar& progress() { return *qobject_cast<QProgressBar*>(w.Control(IDC_PROGRESS)); }
    QLabel& area() { return *qobject_cast<QLabel*>(w.Control(IDC_MESSAGE)); }

    TestPackageDir dir;
    CFirmUpdateProgram program{dir.path()};
    CUpdateDialogWindow& w = program.Window();
    CVLX730NANEFirmUpdateDlg& dlg = program.Dialog();
};

} // namespace

TEST_F(DialogView, StartUpSetsTitleInstructionAndProgressRange)
{
    // Called directly, without program.Run(), so no event loop starts. The title checked below
    // joins the control file's #T# VLX730NA and #V# 1.00 around the localized words.
    ASSERT_TRUE(dlg.OnInitDialog());
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("VLX730NA ファームウェアアップデート(1.00)"));
    EXPECT_EQ(area().text(), qs(StringId::Instruction));
    EXPECT_EQ(progress().minimum(), 0);
    EXPECT_EQ(progress().maximum(), 100);
    EXPECT_EQ(progress().value(), 0);
    EXPECT_EQ(g_pMainDlg, &dlg);
    SaveScreenshot(w, QStringLiteral("idle"));
}

TEST_F(DialogView, UnusableControlFileShowsTheBoxAndTheWindowNeverAppears)
{
    QFile::remove(dir.filePath(QStringLiteral("UpDateMng.txt")));
    BoxWatcher boxes;
    // Starts as true so that the check below also fails if the hook does not run.
    bool windowVisibleDuringBox = true;
    boxes.onShown = [&](QMessageBox&, const SeenBox&) { windowVisibleDuringBox = w.isVisible(); };

    EXPECT_EQ(program.Run(), 0);

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, qs(StringId::ControlFileBad));
    EXPECT_EQ(boxes.seen()[0].caption, qs(StringId::AppCaption));
    EXPECT_EQ(boxes.seen()[0].icon, QMessageBox::Information);
    EXPECT_FALSE(windowVisibleDuringBox);
    EXPECT_FALSE(w.isVisible());
}

// A FIFO in place of the control file would block the window before it appears: it is
// refused at once, as a package is, with its own box.
TEST_F(DialogView, AControlFileThatIsNoRegularFileIsRefusedAtOnce)
{
    const std::string control = dir.filePath(QStringLiteral("UpDateMng.txt")).toStdString();
    // The fixture has already written a regular file here, and mkfifo fails on a name that exists.
    QFile::remove(QString::fromStdString(control));
    ASSERT_EQ(::mkfifo(control.c_str(), 0600), 0);
    BoxWatcher boxes;

    EXPECT_EQ(program.Run(), 0);

    ASSERT_EQ(boxes.seen().size(), 1u);
    EXPECT_EQ(boxes.seen()[0].text, qs(StringId::ControlFileUnusable));
    EXPECT_EQ(dlg.m_packageCheck.reason, "control-file-unusable");
    EXPECT_NE(dlg.m_packageCheck.message.find("is a FIFO"), std::string::npos) << dlg.m_packageCheck.message;
    EXPECT_FALSE(w.isVisible());
}

TEST_F(DialogView, TimerDrivesTheProgressBarWhichClampsToItsRange)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    // 3 of 4 blocks done must show as 75, which a 20 ms tick has to bring to the bar, since
    // nothing here sets it directly.
    dlg.m_nBlockCount = 4;
    dlg.m_nBlockDone = 3;
    w.startTimer(UPDATE_TIMER_ID, 20);
    EXPECT_TRUE(WaitUntil([&] { return progress().value() == 75; }));
    w.stopTimer(UPDATE_TIMER_ID);
    // A further tick would now show 100. Waiting 100 ms leaves room for about five periods of the
    // stopped timer.
    dlg.m_nBlockDone = 4;
    QTest::qWait(100);
    EXPECT_EQ(progress().value(), 75) << "a stopped timer no longer ticks";

    // QProgressBar ignores a value outside its range and would stay at 75, so reaching 100 and
    // then 0 shows that setProgressPos limits the value first.
    w.setProgressPos(150);
    EXPECT_EQ(progress().value(), 100);
    w.setProgressPos(-5);
    EXPECT_EQ(progress().value(), 0);
}

TEST_F(DialogView, CallPostedFromAnotherThreadRunsLaterOnTheGuiThread)
{
    std::atomic<QThread*> ranOn{nullptr};
    std::thread poster([&] { w.postToDialog([&] { ranOn = QThread::currentThread(); }); });
    // Joining first means the call is already queued when ranOn is checked, so a null there proves
    // it did not run inside the posting thread. The queued call refers to the local ranOn and has
    // to be pumped before this test returns.
    poster.join();
    EXPECT_EQ(ranOn.load(), nullptr) << "nothing runs until messages are pumped";
    w.pumpMessages();
    EXPECT_EQ(ranOn.load(), QCoreApplication::instance()->thread());
}

TEST_F(DialogView, EscapeEndsTheIdleDialogAndCloseEndsItToo)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    // exec() blocks in its own event loop, so the key press is scheduled beforehand and arrives 50
    // ms into it. The second half reuses the same window without another OnInitDialog().
    QTimer::singleShot(50, &w, [&] { QTest::keyClick(&w, Qt::Key_Escape); });
    EXPECT_EQ(w.exec(), QDialog::Rejected);

    QTimer::singleShot(50, &w, [&] { QTest::mouseClick(w.Control(IDC_CLOSE), Qt::LeftButton); });
    EXPECT_EQ(w.exec(), QDialog::Accepted);
}

TEST_F(DialogView, CancelOrCloseRequestIsIgnoredWhileAHandlerRuns)
{
    ASSERT_TRUE(dlg.OnInitDialog());
    w.show();
    BoxWatcher boxes;
    bool stayedOpen = false;
    // The watcher runs this before it clicks the box away, so both requests reach the window while
    // OnNMClickVersion is still waiting for its box.
    boxes.onShown = [&](QMessageBox&, const SeenBox&) {
        // The version box is open, so the dialog is inside a handler.
        w.reject();
        w.close();
        stayedOpen = w.isVisible() && w.HandlerActive();
    };
    // Posted rather than called, so the handler starts from the event processing in WaitUntil
    // below, as it would from a real click.
    w.postToDialog([&] {
        intptr_t result = -1;
        dlg.OnNMClickVersion(&result);
    });
    // A box is recorded before it is answered, so the count alone does not show that it has
    // closed; openBox() has to be null as well.
    EXPECT_TRUE(WaitUntil([&] { return boxes.seen().size() == 1 && !boxes.openBox(); }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(w.isVisible());

    // The same request that was ignored during the handler is now accepted, which shows that the
    // refusal ends with the handler.
    w.close();
    EXPECT_FALSE(w.isVisible()) << "once idle, a close request ends the dialog";
}
