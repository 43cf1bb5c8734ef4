// The station window's alarm banner on Qt's offscreen platform, fed by a slot board as the
// window feeds it, its flashing moved by a clock the test holds.
#include "tests/ui/QtTestSupport.h"
#include "platform/Clock.h"
#include "station/SlotBoard.h"
#include "ui/station/AlarmBanner.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cmath>

namespace {

// Ends a run of `serial` in `slot` on the board: "pass", "refused", or a failure with
// `status` (none: no result).
void endRun(SlotBoard& board, int slot, const std::string& serial, const std::string& how,
            std::optional<int32_t> status = std::nullopt)
{
    GangSlot run;
    run.slot = slot;
    run.identity = run.serial = serial;
    run.phase = GangPhase::Check;
    board.slotChanged(run);
    run.phase = GangPhase::Done;
    run.done = true;
    run.confirmed = how == "pass";
    run.refused = how == "refused";
    run.status = status;
    run.outcome = how == "pass" ? "confirmed" : how == "refused" ? "refused" : status ? "not-confirmed" : "no-result";
    if (run.refused) run.reason = "unit-busy";
    board.slotFinished(run);
}

double luminance(const QColor& c)
{
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The contrast of the banner's text on its colour (WCAG: 4.5 reads as body text).
double contrast(const QWidget& banner)
{
    const double a = luminance(banner.palette().color(QPalette::Window));
    const double b = luminance(banner.palette().color(QPalette::WindowText));
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace

TEST(AlarmBanner, FailuresRaiseItFlashingAndCountedUntilAcknowledged)
{
    vlx::ManualClock clock;
    vlx::ScopedClock useClock(clock);
    AlarmBanner banner;
    SlotBoard board(PortSlots{}, 4);
    board.onAlarm = [&](const StationAlarm& alarm) { banner.raiseAlarm(alarm); };
    const auto text = [&] { return banner.property("text").toString().toStdString(); };

    endRun(board, 1, "00012AB3", "pass");
    endRun(board, 2, "00012AB4", "refused");
    EXPECT_TRUE(banner.isHidden());
    EXPECT_EQ(banner.unacknowledged(), 0);

    endRun(board, 3, "00012AB5", "fail", -12);
    ASSERT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.property("alarms").toInt(), 1);
    EXPECT_EQ(text(), "USB slot 3, unit 00012AB5: code -12");

    // Each phase lasts kFlashMs on the clock, whatever the timer does, and reads on its own.
    const bool phases[] = {true, true, false, true};
    const uint64_t steps[] = {0, AlarmBanner::kFlashMs - 1, 1, AlarmBanner::kFlashMs};
    for (size_t k = 0; k < std::size(phases); ++k) {
        clock.advance(steps[k]);
        banner.flash();
        EXPECT_EQ(banner.lit(), phases[k]) << k;
        EXPECT_GE(contrast(banner), 4.5) << k;
    }

    // The latest alarm is shown, with the count of those not acknowledged.
    endRun(board, 4, "00012AB6", "fail");
    EXPECT_EQ(banner.unacknowledged(), 2);
    EXPECT_EQ(text(), "USB slot 4, unit 00012AB6: no-result");
    EXPECT_NE(banner.findChild<QLabel*>(QStringLiteral("alarmCount"))->text().indexOf(QStringLiteral("2")), -1);

    // Space while it has the focus clears them all, and the flashing stops.
    QTest::keyClick(&banner, Qt::Key_Space);
    EXPECT_TRUE(banner.isHidden());
    EXPECT_EQ(banner.unacknowledged(), 0);
    const bool litAtAcknowledge = banner.lit();
    clock.advance(AlarmBanner::kFlashMs);
    banner.flash();
    EXPECT_EQ(banner.lit(), litAtAcknowledge);

    // Counted afresh; Enter and the button acknowledge too.
    endRun(board, 3, "00012AB7", "fail", -3);
    EXPECT_EQ(banner.unacknowledged(), 1);
    QTest::keyClick(&banner, Qt::Key_Return);
    EXPECT_TRUE(banner.isHidden());
    endRun(board, 3, "00012AB8", "fail", -3);
    ASSERT_FALSE(banner.isHidden());
    QTest::mouseClick(banner.findChild<QPushButton*>(QStringLiteral("acknowledgeAlarm")), Qt::LeftButton);
    EXPECT_TRUE(banner.isHidden());
}

// The third failure in a row says so as the latest alarm.
TEST(AlarmBanner, ASuspectSlotIsTheLatestAlarmAfterItsThirdFailure)
{
    AlarmBanner banner;
    SlotBoard board(PortSlots{}, 1);
    board.onAlarm = [&](const StationAlarm& alarm) { banner.raiseAlarm(alarm); };
    for (int run = 1; run <= kSuspectSlotFailures; ++run) endRun(board, 1, "0001200" + std::to_string(run), "fail", -12);
    EXPECT_EQ(banner.unacknowledged(), kSuspectSlotFailures + 1);
    EXPECT_EQ(banner.property("text").toString().toStdString(),
              "USB slot 1, unit 00012003: check the cable and socket: 3 failures in a row");
}
