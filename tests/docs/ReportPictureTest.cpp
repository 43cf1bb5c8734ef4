// The production report as a browser shows it: chromium, headless, draws the report of a
// known mix (the picture is not blank: it has bars, text and background) and its DOM holds
// the figures of the records. Skipped where chromium is not installed. The picture is left
// in the build folder as report.png, the one docs/images/report.png is taken from.
#include "tests/common/ReportMix.h"
#include "tests/common/ImageColours.h"
#include "tests/common/ScratchFolder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

namespace {

using testsupport::distinctColours;

std::string chromium()
{
    for (const char* name : {"chromium", "chromium-browser"})
        if (std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0) return name;
    return {};
}

} // namespace

// In English and in Japanese: the same figures, the headings in the report's language.
TEST(ReportPicture, ChromiumDrawsTheReportAndReadsItsFigures)
{
    const std::string browser = chromium();
    if (browser.empty()) GTEST_SKIP() << "no chromium (package chromium): the report is drawn by it";
    testsupport::ScratchFolder folder("vlx-report-picture");
    const std::string history = (folder.path() / "history.db").string();
    testsupport::writeHistory(history, testsupport::kMix);
    // A profile of its own, so that no user's chromium is disturbed or asked.
    const std::string run = "HOME=" + folder.path().string() + " " + browser +
                            " --headless --disable-gpu --no-sandbox --hide-scrollbars --user-data-dir=" +
                            (folder.path() / "profile").string();

    struct Language {
        const char* locale;
        const char* picture;   // in the build folder
        const char* heading;
    };
    for (const Language& l : {Language{"en_US.UTF-8", "report.png", "Failures by reason"},
                              Language{"ja_JP.UTF-8", "report-ja.png", "理由別の失敗"}}) {
        SCOPED_TRACE(l.locale);
        const std::string page = (folder.path() / (std::string(l.locale) + ".html")).string();
        ASSERT_EQ(std::system(("LC_ALL=" + std::string(l.locale) + " " VLX730_UPDATE_PATH " report --history " +
                               history + " --since 2026-12-16 --until 2026-12-18 --html " + page)
                                  .c_str()),
                  0);
        const std::string picture = std::string(VLX_BINARY_DIR "/") + l.picture;
        ASSERT_EQ(std::system((run + " --window-size=900,1700 --screenshot=" + picture + " file://" + page +
                               " >/dev/null 2>&1").c_str()),
                  0);
        const QImage image(QString::fromStdString(picture));
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), 900);
        EXPECT_GT(distinctColours(image), 20u);
        // The first day's bar (75 %) is drawn in the bars' blue.
        bool blue = false;
        for (int y = 0; y < image.height() && !blue; ++y)
            for (int x = 0; x < image.width() && !blue; ++x) blue = image.pixel(x, y) == qRgb(0x2f, 0x6f, 0xb0);
        EXPECT_TRUE(blue);

        const std::string dom = (folder.path() / (std::string(l.locale) + ".dom")).string();
        ASSERT_EQ(std::system((run + " --dump-dom file://" + page + " >" + dom + " 2>/dev/null").c_str()), 0);
        const std::string shown = testsupport::readFile(dom);
        for (const char* figure :
             {"<dd>7</dd>", "57.1 %", "75.0 %", "33.3 %", "<td>unit-removed</td>", "20.0 s", "40.0 s", l.heading})
            EXPECT_NE(shown.find(figure), std::string::npos) << figure;
    }
}
