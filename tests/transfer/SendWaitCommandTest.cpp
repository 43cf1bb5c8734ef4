/*
 * Checks the wait exchange, which is a single pass: open, flush twice, write once, pause, read
 * once, close. There is no second try at any step, so the first failure ends it. The status check
 * decides between 0 and -12, while a failed write gives -10 and a port that does not open -1.
 * Results are checked together with the log lines and with the balance of opens and closes.
 */
#include "ExchangeFixture.h"
#include "transfer/Exchanges.h"
#include "transfer/SerialRequests.h"

namespace {

using WaitCommand = ExchangeTest;

TEST_F(WaitCommand, AcceptedReply)
{
    const auto reply = fakeReply("EWAIT", {{"STATUS", "0-0"}});
    usb.queueReply(reply);

    EXPECT_EQ(0, SendWaitCommand());

    EXPECT_EQ(join({{"EWAIT Start", "USB Open Success"},
                    hexLines(waitRequest()),
                    {"HvVLX730_SendComm Success", "Recv Success(nRead=" + std::to_string(reply.size()) + ")",
                     "EWAIT Complete"}}),
              log.texts());
    EXPECT_EQ((std::vector<std::string>{"open", "flush", "flush", "write", "read", "close"}), usb.callNames());
    const auto calls = usb.calls();
    // Port 3 is the one the fixture stored in g_nConnectPort. The two flushes differ in their
    // argument, 0 and then 1.
    EXPECT_EQ(3, calls[0].arg);
    EXPECT_EQ(0, calls[1].arg);
    EXPECT_EQ(1, calls[2].arg);
    EXPECT_EQ(64, calls[4].arg);
    // Calls 3 and 4 are the write and the read in the list above. The reply is not polled for, so
    // the pause has to come before the read.
    EXPECT_EQ(500u, msBetween(3, 4)) << "the single read comes 0.5 s after the write";
    EXPECT_EQ(std::vector<std::vector<uint8_t>>{waitRequest()}, usb.written());
    EXPECT_EQ(0, usb.openPorts());
}

TEST_F(WaitCommand, FailuresAndTheirLogLines)
{
    struct Case {
        const char* what;
        std::function<void(FakeUsbSerial&)> script;
        int32_t result;
        std::vector<std::string> lastLines;
        int writes;
    };
    const auto rejected = fakeReply("EWAIT", {{"STATUS", "2-5"}});
    // The log says "Recv Success" even for 0 bytes or a read error of -8. Both fail only in the
    // status check, which gives -1 for lack of a STATUS value, so they end in -12 like a real
    // rejection.
    const std::vector<Case> cases{
        {"no answer", [](FakeUsbSerial&) {}, -12, {"Recv Success(nRead=0)", "Receive Check Error(rtn=-1)"}, 1},
        {"rejected 2-5", [&](FakeUsbSerial& u) { u.queueReply(rejected); }, -12,
         {"Recv Success(nRead=" + std::to_string(rejected.size()) + ")", "Receive Check Error(rtn=2005)"}, 1},
        {"read error", [](FakeUsbSerial& u) { u.queueReadResult(-8); }, -12,
         {"Recv Success(nRead=-8)", "Receive Check Error(rtn=-1)"}, 1},
        {"write fails", [](FakeUsbSerial& u) { u.writeResults.push_back(-7); }, -10, {"Send Error. (rtn=-7)"}, 1},
        {"port does not open", [](FakeUsbSerial& u) { u.openResults.push_back(-3); }, -1,
         {"EWAIT Start", "Can not Open USB. Reboot..."}, 0},
    };
    for (const auto& c : cases) {
        FakeUsbSerial fresh;
        log.clear();
        c.script(fresh);
        EXPECT_EQ(c.result, SendWaitCommand()) << c.what;
        const auto lines = log.texts();
        ASSERT_GE(lines.size(), c.lastLines.size()) << c.what;
        // Compares only the end of the log, so each case lists just the lines that tell its
        // failure apart.
        EXPECT_EQ(c.lastLines, std::vector<std::string>(lines.end() - static_cast<ptrdiff_t>(c.lastLines.size()), lines.end()))
            << c.what;
        EXPECT_EQ(c.writes, fresh.count("write")) << c.what;
        // One write is made per opened port, so the same number serves for the closes: 1 even
        // after a failed write, 0 when the port never opened.
        EXPECT_EQ(c.writes, fresh.count("close")) << c.what << ": closed exactly when opened";
        EXPECT_EQ(0, fresh.openPorts()) << c.what;
    }
}

} // namespace
