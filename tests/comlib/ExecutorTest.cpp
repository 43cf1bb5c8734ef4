/*
 * Drives Executor730 over a fake channel and a manual clock, from opening to the result of a run.
 * A run prepares the command, resets its reply, then builds, pads, sends, receives and parses one
 * frame per exchange, and completes the command once no further exchange is wanted. Problems come
 * back as an ExecResult kind: 1 not open, 3 timeout, 4 cancelled, 5 error. Tests about real frames
 * use Tcmd; those about order and timing use ScriptedCmd, which logs what it is asked.
 */
#include "comlib/ArgException.h"
#include "comlib/Executor730.h"
#include "comlib/Tcmd.h"
#include "platform/Clock.h"
#include "tests/comlib/FakeVLX730Channel.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

using namespace halvik::com;
using halvik::com::VLX730::Executor730;
using State = Icmd::State;
using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

namespace {

constexpr uint32_t kSerial = 76467;

// A command that records what the executor asks of it and runs `continues` follow-up
// exchanges.
class ScriptedCmd : public Icmd {
public:
    // Marks the command as needing preparation; the event lists below expect "prepare" first.
    ScriptedCmd() { m_needPrepare = 1; }
    void prepare() override { events.push_back("prepare"); }
    void resetReply() override { events.push_back("resetReply"); }
    void complete() override { events.push_back("complete"); }
    std::vector<uint8_t> buildFrame(State s) const override
    {
        // The digit is the state's number. In the lists below, 0 is the opening exchange, 1 a
        // further one and 2 the cancel exchange.
        events.push_back("build" + std::to_string(static_cast<int>(s)));
        return Bytes(frameSize, 'x');
    }
    void parseFrame(State s, const std::vector<uint8_t>& frame) override
    {
        // Logs the size handed over, which shows how much of the receive buffer reached the
        // command.
        events.push_back("parse" + std::to_string(static_cast<int>(s)) + ":" + std::to_string(frame.size()));
        ++parsed;
        // Runs in the middle of a run, after the count has gone up, so a test can throw or ask for
        // a cancel at a known point.
        if (onParse) onParse(parsed);
    }
    bool canCancel() const override { return cancellable; }
    // With continues = 2 the answer is yes after the first and second parse and no after the
    // third, which makes three exchanges in all.
    bool hasNextExchange(State) const override { return parsed <= continues; }
    int32_t nextExchangeDelay(State s) const override
    {
        // The pause belongs to the exchange that comes next, so the executor must ask with
        // Continue even after the opening exchange.
        EXPECT_EQ(s, State::Continue);
        return delayMs;
    }
    int32_t replyTimeout(State) const override { return timeoutMs; }

    // Mutable because buildFrame is const and still has to log.
    mutable std::vector<std::string> events;
    size_t frameSize = 10;
    int continues = 0;
    int parsed = 0;
    int32_t delayMs = 0;
    int32_t timeoutMs = 5000;
    bool cancellable = false;
    std::function<void(int)> onParse;
};

FakeReply okReply(const std::string& name)
{
    // The reported length is the frame's own size, as the library returns the number of bytes
    // received.
    auto frame = replyFrame(name, {{"STATUS", "0002-0000"}});
    return {static_cast<int32_t>(frame.size()), frame};
}

class ExecutorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Four arbitrary bytes are enough for ScriptedCmd, which does not check them. Tests that
        // run a Tcmd set a proper frame instead.
        fake.replyTo = [](const Bytes&) { return FakeReply{4, {1, 2, 3, 4}}; };
    }
    FakeVLX730Channel fake;
    ScopedFakeChannel channel{fake};
    vlx::ManualClock clock;
    vlx::ScopedClock clockGuard{clock};
};

} // namespace

TEST_F(ExecutorTest, RunsOneCommandWithTheLibrarysCallSequence)
{
    fake.replyTo = [](const Bytes&) { return okReply("RCURP"); };
    Tcmd cmd("RCURP");
    {
        // The inner scope destroys the executor before the calls are compared, so the list
        // includes the closing call.
        Executor730 executor;
        const ExecResult opened = executor.open(kSerial);
        EXPECT_EQ(opened.m_result, 0);
        EXPECT_TRUE(executor.isOpen());
        const ExecResult run = executor.execute(cmd);
        EXPECT_EQ(run.m_result, 0);
        EXPECT_STREQ(run.what(), "");
        EXPECT_TRUE(run.m_details.empty());
    }
    EXPECT_EQ(fake.calls, (Calls{"OpenUSBComm(76467)", "ClearCommBuf(76467,1)", "ClearCommBuf(76467,0)",
                                 "SendComm(76467,12)", "RecvComm(76467,65536,5)", "CloseComm(76467)"}));
    // 12 bytes do not end on a packet boundary, so the frame goes out just as the command built
    // it.
    EXPECT_EQ(fake.sentFrames.at(0), cmd.buildFrame(State::Start));
    EXPECT_EQ(cmd.m_status, StatusValues(2, 0));
    EXPECT_EQ(clock.sleptMs(), 0u);
}

TEST_F(ExecutorTest, OpenCountsAnyNonNegativeResultAndReportsFailures)
{
    // A positive result from the library counts as a successful open, just like 0.
    fake.openResult = 3;
    {
        Executor730 executor;
        EXPECT_EQ(executor.open(kSerial).m_result, 0);
        EXPECT_EQ(executor.serial(), kSerial);
        executor.close();
        EXPECT_FALSE(executor.isOpen());
        EXPECT_EQ(fake.countCalls("CloseComm"), 1u);
        // Opening twice closes the first channel before the second open.
        ASSERT_EQ(executor.open(1).m_result, 0);
        ASSERT_EQ(executor.open(2).m_result, 0);
        EXPECT_EQ(fake.calls.back(), "OpenUSBComm(2)");
        EXPECT_EQ(fake.calls[fake.calls.size() - 2], "CloseComm(1)");
    }
    EXPECT_EQ(fake.calls.back(), "CloseComm(2)"); // destruction closes what is open
    // One from the explicit close, one from opening again and one from the destructor.
    EXPECT_EQ(fake.countCalls("CloseComm"), 3u);

    fake.calls.clear();
    fake.openResult = -22;
    {
        Executor730 executor;
        const ExecResult r = executor.open(kSerial);
        EXPECT_EQ(r.m_result, 5);
        EXPECT_STREQ(r.what(), "HvVLX730_OpenUSBComm : COMOPEN_ERR(-22)");
        EXPECT_EQ(r.m_details, (std::vector<int32_t>{1022, 101}));
        EXPECT_FALSE(executor.isOpen());
        // A failed open leaves the executor closed, so a run must be turned down without touching
        // the library.
        ScriptedCmd cmd;
        EXPECT_EQ(executor.execute(cmd).m_result, 1); // not open
    }
    // There is no CloseComm here, because a channel that did not open must not be closed.
    EXPECT_EQ(fake.calls, Calls{"OpenUSBComm(76467)"});
}

TEST_F(ExecutorTest, NotOpenRunPreparesButNeverResetsOrTalks)
{
    Executor730 executor;
    ScriptedCmd cmd;
    const ExecResult r = executor.execute(cmd);
    EXPECT_EQ(r.m_result, 1);
    EXPECT_STREQ(r.what(), "");
    // The open state is tested after prepare but before resetReply, so a turned-down run does not
    // reset the reply that the command held before.
    EXPECT_EQ(cmd.events, std::vector<std::string>{"prepare"});
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ExecutorTest, PadsFramesEndingOnAUsbPacketBoundaryOnceOpen)
{
    Executor730 executor;
    // The same 128 bytes become 129 once a channel is open.
    EXPECT_EQ(executor.adjustFrame(Bytes(128, 1)).size(), 128u); // no padding before an open
    ASSERT_EQ(executor.open(kSerial).m_result, 0);
    // A USB transfer ends with a packet shorter than the maximum. A frame that fills its last
    // 64-byte packet gets one zero byte more, so 64 becomes 65 and 65536 becomes 65537. An empty
    // frame is also a multiple of 64 but stays empty.
    struct Case { size_t size, sent; };
    for (const Case c : {Case{0, 0}, Case{63, 63}, Case{64, 65}, Case{127, 127}, Case{128, 129}, Case{130, 130},
                         Case{65536, 65537}}) {
        fake.sentFrames.clear();
        ScriptedCmd cmd;
        cmd.frameSize = c.size;
        EXPECT_EQ(executor.execute(cmd).m_result, 0);
        ASSERT_EQ(fake.sentFrames.size(), 1u);
        EXPECT_EQ(fake.sentFrames[0].size(), c.sent) << c.size;
        if (c.sent != c.size) {
            // The added byte goes at the end, behind the frame's own bytes.
            EXPECT_EQ(fake.sentFrames[0].back(), 0x00);
        }
    }
}

TEST_F(ExecutorTest, ReplyTimeoutReachesTheLibraryInWholeSeconds)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);
    for (int32_t ms : {5000, 999, 1999, 0}) {
        fake.calls.clear();
        ScriptedCmd cmd;
        cmd.timeoutMs = ms;
        executor.execute(cmd);
        // The division drops the rest: 1999 ms is passed on as 1 second and 999 ms as 0.
        EXPECT_EQ(fake.calls.back(), "RecvComm(76467,65536," + std::to_string(ms / 1000) + ")");
    }
}

TEST_F(ExecutorTest, LibraryAndParseFailuresBecomeErrorResults)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);

    // The send itself fails, so the run must end without waiting for a reply.
    fake.sendResults = {-25};
    Tcmd send("RCURP");
    ExecResult r = executor.execute(send);
    EXPECT_EQ(r.m_result, 5);
    EXPECT_EQ(r.m_message, "HvVLX730_SendComm : SEND_ERR(-25)");
    EXPECT_EQ(r.m_details, (std::vector<int32_t>{1025, 102}));
    EXPECT_EQ(fake.countCalls("RecvComm"), 0u);

    // Library errors carry a text and two details, the error number and the call. A frame that
    // parsing turns down has an empty text and one detail: 1 for a malformed frame, 3 for the
    // reply of another command.
    struct Case { FakeReply reply; const char* text; std::vector<int32_t> details; };
    const Case cases[] = {
        {{-21, {}}, "HvVLX730_RecvComm : ERROR(-21)", {1099, 103}},
        {{-28, {}}, "HvVLX730_RecvComm : TIMEOUT_ERR(-28)", {1028, 103}},
        {{0, {}}, "", {1}},                                  // empty reply fails the frame check
        {okReply("RWARP"), "", {3}},                         // another command's reply
        {{4, {'T', '2', 0, 0}}, "", {1}},
    };
    for (const auto& c : cases) {
        // Captured by reference, which holds because this reply function is replaced before `c`
        // goes away or the next run starts.
        fake.replyTo = [&c](const Bytes&) { return c.reply; };
        Tcmd cmd("RCURP");
        r = executor.execute(cmd);
        EXPECT_EQ(r.m_result, 5) << c.text;
        EXPECT_EQ(r.m_message, c.text);
        EXPECT_EQ(r.m_details, c.details) << c.text;
    }

    // Only the bytes the library reports are handed on, however large the buffer.
    fake.replyTo = [](const Bytes&) {
        auto frame = replyFrame("RCURP", {{"STATUS", "0002-0000"}});
        const auto size = static_cast<int32_t>(frame.size());
        // The buffer is now ten bytes longer than the reported size. Passing on those bytes would
        // give the frame check more than the reply.
        frame.resize(frame.size() + 10, 0xEE);
        return FakeReply{size, frame};
    };
    Tcmd cmd("RCURP");
    EXPECT_EQ(executor.execute(cmd).m_result, 0);
}

TEST_F(ExecutorTest, OtherExceptionsDuringARun)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);
    struct Case { std::function<void(int)> thrower; const char* text; std::vector<int32_t> details; };
    // An ArgException keeps its text. A ComLibException leaves just its main code, and a zero code
    // leaves nothing, so (0,3) gives an empty list and (4,2) gives {4}. Other exceptions, even a
    // thrown int, become 9999.
    const Case cases[] = {
        {[](int) { throw ArgException("bad argument"); }, "bad argument", {}},
        {[](int) { throw ComLibException(0, 3); }, "", {}},
        {[](int) { throw ComLibException(4, 2); }, "", {4}},
        {[](int) { throw std::bad_alloc(); }, "", {9999}},
        {[](int) { throw 42; }, "", {9999}},
    };
    for (const auto& c : cases) {
        ScriptedCmd cmd;
        cmd.onParse = c.thrower;
        // Nothing may escape from execute, and the same open executor goes on to serve the next
        // case.
        const ExecResult r = executor.execute(cmd);
        EXPECT_EQ(r.m_result, 5);
        EXPECT_EQ(r.m_message, c.text);
        EXPECT_EQ(r.m_details, c.details);
    }
}

TEST_F(ExecutorTest, FurtherExchangesPauseBetweenThemAndCompleteOnce)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);
    ScriptedCmd cmd;
    cmd.continues = 2;
    cmd.delayMs = 200;
    EXPECT_EQ(executor.execute(cmd).m_result, 0);
    // The reply is reset once for the whole run and not between exchanges, so a command can gather
    // its data over several replies.
    EXPECT_EQ(cmd.events, (std::vector<std::string>{"prepare", "resetReply", "build0", "parse0:4", "build1", "parse1:4",
                                                    "build1", "parse1:4", "complete"}));
    // Two pauses of 200 ms lie between three exchanges; there is none before the first or after
    // the last.
    EXPECT_EQ(clock.sleptMs(), 400u);
    EXPECT_EQ(fake.countCalls("SendComm"), 3u);
}

TEST_F(ExecutorTest, DeadlineIsTestedBetweenExchangesAndEqualIsNotLate)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);
    ScriptedCmd cmd;
    // Far more exchanges than fit into the time limit, so the deadline is what ends the run.
    cmd.continues = 100;
    cmd.delayMs = 2500;
    const ExecResult r = executor.execute(cmd);
    EXPECT_EQ(r.m_result, 3);
    EXPECT_STREQ(r.what(), "timeout");
    // Checks at +0, +2500 and +5000 (the deadline itself) pass; the one at +7500 fails.
    EXPECT_EQ(fake.countCalls("SendComm"), 4u);
    // The run ends without "complete", so a command that times out is not told that it is done.
    EXPECT_EQ(cmd.events.back(), "parse1:4");
}

TEST_F(ExecutorTest, CancelRequestedDuringARun)
{
    Executor730 executor;
    ASSERT_EQ(executor.open(kSerial).m_result, 0);

    // A cancel left over from before the run is cleared when the run starts.
    executor.requestCancel();
    ScriptedCmd plain;
    // One further exchange makes the run pass a check, where a leftover cancel would end it.
    plain.continues = 1;
    EXPECT_EQ(executor.execute(plain).m_result, 0);

    // Without a cancel exchange the run ends at the next check.
    ScriptedCmd noCancel;
    noCancel.continues = 5;
    // Asks during the first parse, like a user who cancels while an exchange is under way.
    noCancel.onParse = [&](int) { executor.requestCancel(); };
    ExecResult r = executor.execute(noCancel);
    EXPECT_EQ(r.m_result, 4);
    EXPECT_STREQ(r.what(), "cancel");
    // Five more exchanges were wanted, but none is sent after the request.
    EXPECT_EQ(noCancel.parsed, 1);

    // With one, the cancel exchange runs and continues while the command asks for more.
    ScriptedCmd cancellable;
    cancellable.cancellable = true;
    cancellable.continues = 3;
    // Asks again at every parse, yet the list below has a single build2: repeated requests do not
    // start a second cancel exchange.
    cancellable.onParse = [&](int) { executor.requestCancel(); };
    r = executor.execute(cancellable);
    EXPECT_EQ(r.m_result, 4);
    // After the opening parse and the cancel parse the count is 2, and with continues = 3 two more
    // exchanges follow until it reaches 4. There is no "complete", since the result is a cancel.
    EXPECT_EQ(cancellable.events, (std::vector<std::string>{"prepare", "resetReply", "build0", "parse0:4", "build2",
                                                            "parse2:4", "build1", "parse1:4", "build1", "parse1:4"}));

    // An abort stops the cancel exchange after its first request.
    executor.requestAbort();
    // The abort was requested before this run and still applies in it, unlike an early cancel,
    // which the start of a run clears.
    ScriptedCmd aborted;
    aborted.cancellable = true;
    aborted.continues = 3;
    aborted.onParse = [&](int) { executor.requestCancel(); };
    EXPECT_EQ(executor.execute(aborted).m_result, 4);
    // The opening exchange and the cancel exchange are parsed; the further ones that the command
    // asks for are not sent.
    EXPECT_EQ(aborted.parsed, 2);
}

TEST(CommResult, ErrorNamesAndNumbers)
{
    // For a named error the number is 1000 minus the result, so -22 gives 1022. Results without a
    // name share "ERROR" and 1099. The cases include the gaps and both ends of the named range,
    // and INT32_MIN, whose negation does not fit into an int32_t.
    struct Case { int32_t result; const char* name; int32_t number; };
    const Case cases[] = {
        {-10, "MEMORY_ERR", 1010}, {-11, "MEMORY_CREATE_ERR", 1011}, {-12, "SERIALNUM_ERR", 1012},
        {-13, "SEARCH_ERR", 1013}, {-14, "DIALOG_ERR", 1014}, {-15, "CREATE_THD_ERR", 1015},
        {-16, "ARGUMENT_ERR", 1016}, {-20, "CONNECT_ERR", 1020}, {-22, "COMOPEN_ERR", 1022},
        {-24, "COM_IN_PROGRESS", 1024}, {-25, "SEND_ERR", 1025}, {-26, "RECVDATA_ERR", 1026},
        {-27, "RECVSIZE_ERR", 1027}, {-28, "TIMEOUT_ERR", 1028}, {-29, "LOGIN_ERR", 1029},
        {-30, "LOGIN_TR_ERR", 1030},
        {-1, "ERROR", 1099}, {-9, "ERROR", 1099}, {-17, "ERROR", 1099}, {-19, "ERROR", 1099},
        {-21, "ERROR", 1099}, {-23, "ERROR", 1099}, {-31, "ERROR", 1099}, {INT32_MIN, "ERROR", 1099},
    };
    for (const auto& c : cases) {
        try {
            Executor730::checkCommResult(c.result, 103, "HvVLX730_RecvComm");
            // Reached only when the call does not throw, which would otherwise go unnoticed.
            ADD_FAILURE() << c.result << " accepted";
        } catch (const ExecResult& r) {
            EXPECT_EQ(r.m_message, std::string("HvVLX730_RecvComm : ") + c.name + "(" + std::to_string(c.result) + ")");
            // 103 is the number passed in above; it is handed through unchanged as the second
            // detail.
            EXPECT_EQ(r.m_details, (std::vector<int32_t>{c.number, 103}));
            EXPECT_EQ(r.m_result, 5);
        }
    }
    // Zero and above is success, because a receive returns its byte count here, up to the full
    // buffer of 65536.
    for (int32_t ok : {0, 1, 65536}) EXPECT_NO_THROW(Executor730::checkCommResult(ok, 101, "x"));
}
