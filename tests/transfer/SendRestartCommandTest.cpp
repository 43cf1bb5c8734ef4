/*
 * Checks the restart exchange, where only the write decides the outcome. The request is dumped to
 * the log and written up to three times; once a write succeeds, a reply is polled for but its
 * content and even its absence change nothing. SendRestartCommand then returns 1002, while failed
 * writes give -16 and a port that does not open gives -1.
 */
#include "ExchangeFixture.h"
#include "app/UpdateSteps.h"
#include "transfer/SerialRequests.h"

namespace {

using RestartCommand = ExchangeTest;

TEST_F(RestartCommand, UnitThatDoesNotAnswerStillRestarts)
{
    // 1002 is the fixed result of a request that was written, not a status taken from a reply.
    EXPECT_EQ(1002, SendRestartCommand());

    EXPECT_EQ(join({{"Reboot Start"}, hexLines(restartRequest()), {"HvVLX730_SendComm Success(i=0)"}}), log.texts());
    EXPECT_EQ((std::vector<std::string>{"open", "flush", "flush", "write", "read", "read", "read", "read", "read", "close"}),
              usb.callNames());
    EXPECT_EQ(250u, clock.sleptMs()) << "five reads, 0.05 s after each empty one";
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{restartRequest()}, usb.written());
    EXPECT_EQ(0, usb.openPorts());
}

TEST_F(RestartCommand, ReplyIsAwaitedButNotJudged)
{
    usb.queueEmptyReads(1);
    // Judged as a status, "9-9" would be 9009. The unchanged 1002 shows that the reply is not
    // looked at.
    usb.queueReply(fakeReply("EINIT", {{"STATUS", "9-9"}}));
    EXPECT_EQ(1002, SendRestartCommand());
    EXPECT_EQ(2, usb.count("read"));
    // Polling stops at the first reply, so only the one empty read is followed by a wait.
    EXPECT_EQ(50u, clock.sleptMs());
}

TEST_F(RestartCommand, WriteTries)
{
    struct Case {
        std::deque<int32_t> writes;
        int32_t result;
        std::vector<std::string> log;
        int reads;
    };
    const auto dump = hexLines(restartRequest());
    // Unlike in the image transfer, i counts the tries here, and the frame is dumped again before
    // each. In the second case a write that would succeed is queued fourth, yet it is never
    // reached.
    const std::vector<Case> cases{
        {{-7, -5, 26}, 1002,
         join({{"Reboot Start"}, dump, {"HvVLX730_SendComm Error(i=0 rtn=-7)"}, dump,
               {"HvVLX730_SendComm Error(i=1 rtn=-5)"}, dump, {"HvVLX730_SendComm Success(i=2)"}}),
         5},
        {{-7, -7, -7, 26}, -16,
         join({{"Reboot Start"}, dump, {"HvVLX730_SendComm Error(i=0 rtn=-7)"}, dump,
               {"HvVLX730_SendComm Error(i=1 rtn=-7)"}, dump, {"HvVLX730_SendComm Error(i=2 rtn=-7)"}}),
         0},
    };
    for (const auto& c : cases) {
        FakeUsbSerial fresh;
        fresh.writeResults = c.writes;
        log.clear();
        const uint64_t before = clock.sleptMs();
        EXPECT_EQ(c.result, SendRestartCommand());
        EXPECT_EQ(c.log, log.texts());
        EXPECT_EQ(c.reads, fresh.count("read"));
        const auto failedWrites = static_cast<uint64_t>(std::min(3, static_cast<int>(std::count_if(
                                      c.writes.begin(), c.writes.end(), [](int32_t w) { return w < 0; }))));
        // Each failed write costs 100 ms and each empty read 50 ms: 2 * 100 + 5 * 50 = 450 in the
        // first case, 300 in the second.
        EXPECT_EQ(failedWrites * 100 + static_cast<uint64_t>(c.reads) * 50, clock.sleptMs() - before);
        EXPECT_EQ(1, fresh.count("close"));
        EXPECT_EQ(0, fresh.openPorts());
    }
}

TEST_F(RestartCommand, PortThatDoesNotOpenShowsUsbOpenError)
{
    usb.openResults.push_back(-4);
    EXPECT_EQ(-1, SendRestartCommand());
    EXPECT_EQ(std::vector<std::u16string>{u"USBオープンエラー"}, boxTexts());
    EXPECT_EQ((std::vector<std::string>{"open"}), usb.callNames());
    // The start line is logged before the port is opened, so it appears even when that fails.
    EXPECT_EQ(std::vector<std::string>{"Reboot Start"}, log.texts());
}

} // namespace
