/*
 * Calls OnPostUpdateCheck on the dialog and checks what the user is shown, how often the settings
 * check is tried and what outcome is stored. The handler runs the check on the fake channel, up to
 * three times with pauses between. After that it asks the user, and a Yes buys one more attempt.
 * ScriptedView collects the boxes and gives the answers, while the fixture's manual clock adds up
 * the pauses, so no test really waits.
 */
#include "app/MessageBox.h"
#include "app/StringTable.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "tests/check/SettingsCheckFixture.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScriptedView.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Built during static initialization, so LoadString has to work before main starts.
const std::u16string kQuestion = LoadString(1011) + u"\n\n" + LoadString(1012);

// Ties the dialog to a scripted view and to the unit of the base fixture. The view is declared
// before the host and the dialog, which both refer to it, so it is built first and destroyed last.
class PostUpdateCheck : public SettingsCheckFixture {
protected:
    PostUpdateCheck()
    {
        // A marker text: if it is still there after a run, the handler did not write to the
        // message area.
        view.message = u"before";
        dlg.m_dwSerial = kUnitSerial;
    }

    // The texts and types of the boxes shown, in order.
    std::vector<std::pair<std::u16string, uint32_t>> boxes() const
    {
        std::vector<std::pair<std::u16string, uint32_t>> out;
        for (const auto& b : view.boxesCopy()) {
            // The caption is checked here for the boxes of all tests, so their expectations list
            // just text and type.
            EXPECT_EQ(b.caption, LoadString(500));
            out.emplace_back(b.text, b.type);
        }
        return out;
    }
    // An attempt begins by counting the units, so this also counts attempts that fail before a
    // channel is opened.
    size_t attempts() const { return fake.countCalls("GetConnectNum"); }

    ScriptedView view;
    ScopedBoxHost host{view};
    CVLX730NANEFirmUpdateDlg dlg{&view};
};

using Boxes = std::vector<std::pair<std::u16string, uint32_t>>;

} // namespace

TEST_F(PostUpdateCheck, AdvisoryWhenHttpAndFtpAreBothOn)
{
    // 1 is the smallest HTTPINT that counts as on.
    fake.replyTo = answerWith(settings(1, {"1", "1"}, {"0", "0"}, {"0", "0"}));
    EXPECT_EQ(dlg.OnPostUpdateCheck(0, 0), 0);
    EXPECT_EQ(boxes(), (Boxes{{LoadString(503), MB_ICONINFORMATION}}));
    EXPECT_EQ(view.message, LoadString(1004));
    EXPECT_EQ(dlg.m_lastAdvisory, true);
    // Success at the first attempt must not cost a pause.
    EXPECT_EQ(clock.sleptMs(), 0u);
}

TEST_F(PostUpdateCheck, PlainSuccessWithoutAdvisory)
{
    fake.replyTo = answerWith(settings(0, {"1", "1"}, {"0", "0"}, {"0", "0"}));
    dlg.OnPostUpdateCheck(0, 0);
    EXPECT_EQ(boxes(), (Boxes{{LoadString(1004), MB_ICONINFORMATION}}));
    EXPECT_EQ(view.message, LoadString(1004));
    EXPECT_EQ(dlg.m_lastAdvisory, false);
}

TEST_F(PostUpdateCheck, TwoFailuresAreRetriedQuietly)
{
    // An attempt ends at its first failed receive, so two failed receives use up two attempts and
    // the third gets all its replies.
    fake.replyTo = failFirst(2, answerWith(settings(60, {"1", "1"}, {"0", "0"}, {"0", "0"})));
    dlg.OnPostUpdateCheck(0, 0);
    EXPECT_EQ(attempts(), 3u);
    EXPECT_EQ(clock.sleptMs(), 1000u);
    EXPECT_EQ(boxes(), (Boxes{{LoadString(503), MB_ICONINFORMATION}}));
}

TEST_F(PostUpdateCheck, ThirdFailureAsksAndEachYesRetriesAtOnce)
{
    // Attempts are three plus the number of Yes answers; questions are one more than the Yes
    // answers, because the final No is asked for too.
    struct Case { std::deque<int> answers; size_t attempts; size_t questions; };
    const Case cases[] = {
        {{IDNO}, 3, 1},
        {{IDYES, IDNO}, 4, 2},
        {{IDYES, IDYES, IDNO}, 5, 3},
    };
    for (const auto& c : cases) {
        // The cases share one fixture, so calls and boxes of the previous case must go before
        // counting again.
        fake.calls.clear();
        view.boxes.clear();
        view.yesNoAnswers = c.answers;
        // The clock keeps its total across the cases, so the pauses of one case are measured as a
        // difference.
        const uint64_t sleptBefore = clock.sleptMs();
        fake.connectNum = 0; // every attempt fails
        dlg.OnPostUpdateCheck(0, 0);

        EXPECT_EQ(attempts(), c.attempts);
        EXPECT_EQ(clock.sleptMs() - sleptBefore, 1000u); // two pauses, none after a Yes
        // Starts with one question for each time the user is asked; the plain success box still
        // follows after the last No.
        Boxes expected(c.questions, {kQuestion, MB_YESNO});
        expected.emplace_back(LoadString(1004), MB_ICONINFORMATION);
        EXPECT_EQ(boxes(), expected);
        EXPECT_EQ(view.message, u"before"); // the message area keeps its text
        // The box is the one of "nothing to advise", but nothing is known of the settings.
        EXPECT_FALSE(dlg.m_lastAdvisory.has_value());
        EXPECT_EQ(dlg.m_lastCheck.load(), SettingsCheckResult::GaveUp);
    }
}

TEST_F(PostUpdateCheck, YesAfterThreeFailuresCanStillSucceed)
{
    view.yesNoAnswers = {IDYES};
    // Three failures use up the quiet attempts, so the fourth runs only because of the Yes. Its
    // advice comes from RSUCP, as RCURP has route 2.
    fake.replyTo = failFirst(3, answerWith(settings(60, {"1", "2"}, {"1", "1"}, {"0", "0"})));
    dlg.OnPostUpdateCheck(0, 0);
    EXPECT_EQ(attempts(), 4u);
    EXPECT_EQ(boxes(), (Boxes{{kQuestion, MB_YESNO}, {LoadString(503), MB_ICONINFORMATION}}));
    EXPECT_EQ(view.message, LoadString(1004));
    EXPECT_EQ(dlg.m_lastAdvisory, true);
    EXPECT_EQ(dlg.m_lastCheck.load(), SettingsCheckResult::Advisory);
}

TEST_F(PostUpdateCheck, BadStatusFailsTheAttemptWithoutADecision)
{
    auto unit = settings(60, {"1", "1"}, {"1", "1"}, {"0", "0"});
    // The settings themselves call for advice, so the plain box at the end shows that they were
    // not used.
    unit["RSUCP"][0].second = "0002-0001";
    fake.replyTo = answerWith(unit);
    dlg.OnPostUpdateCheck(0, 0);
    EXPECT_EQ(attempts(), 3u);
    EXPECT_EQ(boxes(), (Boxes{{kQuestion, MB_YESNO}, {LoadString(1004), MB_ICONINFORMATION}}));
    // A failed attempt closes its own channel before the next one opens another.
    EXPECT_EQ(fake.countCalls("CloseComm"), 3u);
}

TEST_F(PostUpdateCheck, UnreadSerialOpensNoChannel)
{
    dlg.m_dwSerial = 0;
    dlg.OnPostUpdateCheck(0, 0);
    EXPECT_EQ(attempts(), 3u);
    // Serial 0 fails in the unit lookup, yet it goes through the same retries and question as
    // other failures.
    EXPECT_EQ(fake.countCalls("OpenUSBComm"), 0u);
    EXPECT_EQ(boxes(), (Boxes{{kQuestion, MB_YESNO}, {LoadString(1004), MB_ICONINFORMATION}}));
}

TEST_F(PostUpdateCheck, EachFailedAttemptLogsItsReasonButNoReplyValues)
{
    // `fail` scripts the fault and `line` is the exact log text expected from each of the three
    // attempts.
    struct Case {
        const char* what;
        std::function<void()> fail;
        std::string line;
    };
    const Case cases[] = {
        {"no unit", [this] { fake.connectNum = 0; }, "Settings check (code -1): ftpSettingsNeedGuidance : -1"},
        {"no reply", [this] { fake.replyTo = failFirst(3, answerWith(settings(1, {"1", "1"}, {"0", "0"}, {"0", "0"}))); },
         "Settings check (code 5): HvVLX730_RecvComm : TIMEOUT_ERR(-28) 1028 103"},
        {"status of the reply holding the FTP password",
         [this] {
             auto unit = settings(1, {"1", "1"}, {"0", "0"}, {"0", "0"});
             // RNSRV is the last command asked, so by then the reply with the password has been
             // received and parsed. The log may carry the command's name and status but not its
             // parameters.
             unit["RNSRV"][0].second = "0003-0007";
             fake.replyTo = answerWith(unit);
         },
         "Settings check (code -4): RNSRV status 3-7"},
    };
    for (const auto& c : cases) {
        // Undoes the first case, which would otherwise stop the later ones at the unit lookup.
        fake.connectNum = 1;
        c.fail();
        // Created inside the loop, so it holds the lines of this case alone.
        LogCapture log;
        dlg.OnPostUpdateCheck(0, 0); // three failed attempts, then No
        const auto lines = log.texts();
        EXPECT_EQ(lines, std::vector<std::string>(3, c.line)) << c.what;
        // "secret" is the FTPPW value that the fixture puts into the RNSRV reply.
        for (const auto& line : lines) EXPECT_EQ(line.find("secret"), std::string::npos) << c.what;
    }
}
