// scripts/station-pictures.sh, run into a scratch folder: both pictures of the station window
// are written, framed by the window manager (larger than the window itself, smaller than the
// X screen) and show something (many colours, and not the same picture twice). Skipped where
// no Xvfb is installed.
#include "tests/common/ImageColours.h"
#include "tests/common/ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::distinctColours;

bool onPath(const std::string& program)
{
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

TEST(StationPictures, TheScriptWritesBothFramedPictures)
{
    if (!onPath("Xvfb")) GTEST_SKIP() << "no Xvfb (package xvfb): the pictures need an X server";
    testsupport::ScratchFolder scratch("vlx-pictures-test");
    const std::string log = (scratch.path() / "script.log").string();
    const std::string command = "bash '" VLX_SOURCE_DIR "/scripts/station-pictures.sh' --build '" VLX_BINARY_DIR
                                "' '" + (scratch.path() / "out").string() + "' >'" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testsupport::readFile(log);

    QImage shown[2];
    const char* const languages[] = {"ja", "en"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(languages[i]);
        const std::string path = (scratch.path() / "out" / ("station-window-" + std::string(languages[i]) + ".png")).string();
        ASSERT_TRUE(shown[i].load(QString::fromStdString(path))) << path;
        // The window is 1280x1024 inside its frame; the screen is 2560x1600.
        EXPECT_GT(shown[i].width(), 1280);
        EXPECT_GT(shown[i].height(), 1024 + 10) << "no title bar";
        EXPECT_LE(shown[i].width(), 2560);
        EXPECT_LE(shown[i].height(), 1600);
        EXPECT_GT(distinctColours(shown[i]), 200u);
    }
    EXPECT_NE(shown[0], shown[1]) << "the Japanese and the English picture are the same";
}
