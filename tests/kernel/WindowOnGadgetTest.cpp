// The real window, on Qt's offscreen platform, updating a unit that is a USB gadget on the
// guest's kernel (run inside `vlx730-sim --gadget` in the kernel test bed).
#include "tests/ui/QtTestSupport.h"

#include "app/StringTable.h"
#include "app/UpdateState.h"
#include "platform/Clock.h"
#include "ui/qt/FirmUpdateProgram.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString qs(int id) { return QString::fromStdU16String(LoadString(id)); }

TEST(WindowOnGadget, ConfirmedUpdate)
{
    // The image the surrounding vlx730-sim compares with what the unit received.
    const char* image = std::getenv("VLX_KERNEL_IMAGE");
    ASSERT_NE(image, nullptr) << "run inside vlx730-sim --gadget with VLX_KERNEL_IMAGE set";
    QFile in(QString::fromLocal8Bit(image));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));

    TestPackageDir dir;
    dir.writeFile(QStringLiteral("firm.bin"), in.readAll());
    dir.writeControlFile(kDemoControlFile);
    vlx::ScaledClock clock(5.0);
    vlx::setClock(&clock);
    {
        CFirmUpdateProgram program(dir.path());
        CUpdateDialogWindow& w = program.Window();
        BoxWatcher boxes;
        ASSERT_TRUE(program.Dialog().OnInitDialog());
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

        QTest::mouseClick(w.Control(IDC_UPDATE), Qt::LeftButton);
        EXPECT_TRUE(WaitUntil([&] { return !boxes.seen().empty() && !boxes.openBox() && !w.HandlerActive(); }, 120000));
        EXPECT_EQ(g_nUpdateStatus.load(), 0);
        ASSERT_EQ(boxes.seen().size(), 1u);
        EXPECT_EQ(boxes.seen()[0].text, qs(StringId::UpdateSucceeded));
        SaveScreenshot(w, QStringLiteral("kernel-bed-success"));
    }
    vlx::setClock(nullptr);
}

} // namespace
