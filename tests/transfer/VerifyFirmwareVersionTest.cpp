/*
 * Drives VerifyFirmwareVersion against a scripted USB port and a simulated clock. A test queues
 * replies or failures first, makes the call, then compares the return code, the stored serial, the
 * log texts and the recorded port calls. A successful run sends the unit information request and
 * then the warning request over the same open port, while a failed first exchange is repeated
 * until the time limit passed to the call runs out. The table tests build a new fake port for each
 * case, but dlg, log and clock carry over, so these are set again, cleared or measured by
 * difference.
 */
#include "ExchangeFixture.h"
#include "app/VLX730NANEFirmUpdateDlg.h"
#include "transfer/SerialRequests.h"

namespace {

class VersionReadBack : public ExchangeTest {
protected:
    // The expected version has no prefix: the reply's "V 1.00" loses its first two characters
    // before the two are compared.
    VersionReadBack() { dlg.m_strVersion = u"1.00"; }

    std::vector<uint8_t> info(std::initializer_list<std::pair<std::string_view, std::string_view>> params)
    {
        return fakeReply("RUINF", params);
    }
    const std::vector<uint8_t> warningOk = fakeReply("EINIT", {{"STATUS", "0-0"}});
    CVLX730NANEFirmUpdateDlg dlg;
};

TEST_F(VersionReadBack, ConfirmedVersion)
{
    // SER is read as hexadecimal: 0x12AB3 = 65536 + 8192 + 2560 + 176 + 3 = 76467.
    const auto reply = info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", "00012AB3"}});
    // Replies are handed out in queue order, so the unit information must come before the
    // warning's answer.
    usb.queueReply(reply);
    usb.queueReply(warningOk);

    EXPECT_EQ(0, dlg.VerifyFirmwareVersion(50));

    EXPECT_EQ(76467u, dlg.m_dwSerial.load());
    EXPECT_EQ(join({{"RUINF Start", "USB Open Success"}, hexLines(unitInfoRequest()),
                    {"HvVLX730_SendComm Success", "Recv Success(nRead=" + std::to_string(reply.size()) + ")",
                     "RUINF Complete"},
                    hexLines(warningRequest()),
                    {"HvVLX730_SendComm EINIT-WARNING Success",
                     "Recv Success EINIT-WARNING(nRead=" + std::to_string(warningOk.size()) + ")"}}),
              log.texts());
    // One open for both requests; the warning goes out without a new flush.
    EXPECT_EQ((std::vector<std::string>{"open", "flush", "flush", "write", "read", "write", "read", "close"}),
              usb.callNames());
    // In the list above, indexes 3 and 5 are the writes and 4 and 6 the reads that follow them;
    // the four checks below rely on these positions.
    EXPECT_EQ(512, usb.calls()[4].arg);
    EXPECT_EQ(512, usb.calls()[6].arg);
    EXPECT_EQ(500u, msBetween(3, 4));
    EXPECT_EQ(500u, msBetween(5, 6));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{unitInfoRequest(), warningRequest()}), usb.written());
    EXPECT_EQ(0, usb.openPorts());
}

TEST_F(VersionReadBack, VersionSerialAndWarningOutcomes)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        // Each step is a read result and its bytes, so {0, {}} is a read that brings nothing.
        std::vector<FakeUsbSerial::ReadStep> warning; // replies to the warning request
        std::u16string version;
        // -12 is a refused or unanswered warning and wins over the version results; -20 is a
        // missing or empty FWV, -21 a version that differs. A lone "V" is not an empty FWV: it
        // leaves an empty version, which equals the expected u"".
        int32_t result;
        // Hexadecimal digits count up to the first other character: "10" gives 16, "1fz9" gives
        // 0x1F, and "0x12" stops after its 0. Nine digits exceed 32 bits and give the largest
        // value; a missing SER gives 0.
        uint32_t serial;
    };
    const std::vector<FakeUsbSerial::ReadStep> ok{{static_cast<int32_t>(warningOk.size()), warningOk}};
    const auto reject = fakeReply("EINIT", {{"STATUS", "3-4"}});
    const std::vector<FakeUsbSerial::ReadStep> rejected{{static_cast<int32_t>(reject.size()), reject}};
    const std::vector<Case> cases{
        {"version differs", info({{"STATUS", "0-0"}, {"FWV", "V 1.01"}, {"SER", "1"}}), ok, u"1.00", -21, 1},
        {"case matters", info({{"STATUS", "0-0"}, {"FWV", "V 1.0a"}}), ok, u"1.0A", -21, 0},
        {"any two leading characters", info({{"STATUS", "0-0"}, {"FWV", "xy1.00"}}), ok, u"1.00", 0, 0},
        {"no FWV", info({{"STATUS", "0-0"}, {"SER", "10"}}), ok, u"1.00", -20, 16},
        {"empty FWV", info({{"STATUS", "0-0"}, {"FWV", ""}}), ok, u"", -20, 0},
        {"one-character FWV is empty", info({{"STATUS", "0-0"}, {"FWV", "V"}}), ok, u"", 0, 0},
        {"warning rejected beats version", info({{"STATUS", "0-0"}, {"FWV", "V 2"}}), rejected, u"1.00", -12, 0},
        {"warning unanswered", info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}}), {{0, {}}}, u"1.00", -12, 0},
        {"SER saturates", info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", "123456789"}}), ok, u"1.00", 0,
         4294967295u},
        {"SER stops at a non-digit", info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", "1fz9"}}), ok, u"1.00", 0,
         0x1F},
        {"SER with its own 0x", info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", "0x12"}}), ok, u"1.00", 0, 0},
        {"SER with a blank", info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", " 12"}}), ok, u"1.00", 0, 0},
    };
    for (const auto& c : cases) {
        FakeUsbSerial fresh;
        fresh.queueReply(c.reply);
        // Pushed directly as steps, which lets a case script a read of zero bytes.
        for (const auto& w : c.warning) fresh.reads.push_back(w);
        dlg.m_strVersion = c.version;
        // No case expects 5, so a serial left unwritten would show, even where the call returns an
        // error.
        dlg.m_dwSerial = 5;
        log.clear();

        EXPECT_EQ(c.result, dlg.VerifyFirmwareVersion(50)) << c.what;
        EXPECT_EQ(c.serial, dlg.m_dwSerial.load()) << c.what;
        EXPECT_EQ(2, fresh.count("write")) << c.what << ": the warning is always sent";
        EXPECT_EQ(0, fresh.openPorts()) << c.what;
        const auto lines = log.texts();
        const bool warningRejected = c.result == -12;
        // rfind with position 0 is a test for "starts with". Comparing it with the flag also
        // proves that the line is absent in the other cases.
        EXPECT_EQ(warningRejected, lines.back().rfind("Receive Check Error EINIT-WARNING(rtn=", 0) == 0) << c.what;
    }
}

TEST_F(VersionReadBack, FailedWarningWriteIsLoggedAndTheReplyStillJudged)
{
    usb.queueReply(info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}}));
    // The first write succeeds and the second, the warning, returns -7. The read is still made,
    // finds nothing queued, and the empty reply gives the final -12.
    usb.writeResults = {12, -7};
    EXPECT_EQ(-12, dlg.VerifyFirmwareVersion(50));
    const auto lines = log.texts();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "Send Error. EINIT-WARNING(rtn=-7)"));
    EXPECT_EQ("Recv Success EINIT-WARNING(nRead=0)", lines[lines.size() - 2]);
    EXPECT_EQ("Receive Check Error EINIT-WARNING(rtn=-1)", lines.back());
}

TEST_F(VersionReadBack, UnitComingBackAfterAWhile)
{
    // Twenty seconds without the port, then a unit that answers.
    for (int i = 0; i < 20; ++i) usb.openResults.push_back(-3);
    // Failed opens use up no replies, so queueing each reply once is enough.
    usb.queueReply(info({{"STATUS", "0-0"}, {"FWV", "V 1.00"}, {"SER", "00012AB3"}}));
    usb.queueReply(warningOk);

    EXPECT_EQ(0, dlg.VerifyFirmwareVersion(50));

    const auto lines = log.texts();
    EXPECT_EQ(20, std::count(lines.begin(), lines.end(), "Can not Open USB. Reboot..."));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "USB Open Success"));
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "RUINF Complete"));
    const auto calls = usb.calls();
    // Calls 0 to 19 are the refused opens and call 20 the one that succeeds.
    for (int i = 1; i < 21; ++i) EXPECT_EQ(1000u, calls[i].tickMs - calls[i - 1].tickMs) << "attempts one second apart";
    // An open that failed is not followed by a close.
    EXPECT_EQ(1, usb.count("close"));
    EXPECT_EQ(0, usb.openPorts());
}

TEST_F(VersionReadBack, DeadlineEndsTheWait)
{
    struct Case {
        const char* what;
        std::function<void(FakeUsbSerial&)> script;
        int attempts;
        std::vector<std::string> attemptEnd; // last log line of each attempt
        uint64_t perAttemptMs;
    };
    const auto rejected = info({{"STATUS", "1-0"}, {"FWV", "V 1.00"}});
    // A status of "4-1" appears in the log as rtn=4001.
    const auto rejectedStatus = info({{"STATUS", "4-1"}});
    // A failed attempt costs a 1000 ms pause, plus 500 ms between write and read if it gets that
    // far. With a limit of 2, an attempt still starts at 2 s but none at 3 s: three attempts of
    // 1000 ms or two of 1500 ms, 3000 ms either way.
    const std::vector<Case> cases{
        {"no unit", [](FakeUsbSerial& u) { u.defaultOpenResult = -3; }, 3, {"Can not Open USB. Reboot..."}, 1000},
        {"status never accepted", [&](FakeUsbSerial& u) { u.replyAlways(rejectedStatus); }, 2,
         {"Receive Check Error Reboot...(rtn=4001)"}, 1500},
        {"write fails", [](FakeUsbSerial& u) { u.defaultWriteResult = -7; }, 3, {"Send Error. Reboot...(rtn=-7)"},
         1000},
        {"no reply", [](FakeUsbSerial&) {}, 2, {"Receive Check Error Reboot...(rtn=-1)"}, 1500},
    };
    for (const auto& c : cases) {
        FakeUsbSerial fresh;
        c.script(fresh);
        log.clear();
        // No case gets an accepted reply, so the old serial must survive.
        dlg.m_dwSerial = 42;
        const uint64_t before = clock.sleptMs();

        EXPECT_EQ(-17, dlg.VerifyFirmwareVersion(2)) << c.what;

        const auto lines = log.texts();
        EXPECT_EQ("RUINF Start", lines.front()) << c.what;
        EXPECT_EQ("Reboot Wait Timeout.", lines.back()) << c.what;
        EXPECT_EQ(c.attempts, std::count(lines.begin(), lines.end(), c.attemptEnd[0])) << c.what;
        EXPECT_EQ(c.attempts, fresh.count("open")) << c.what;
        EXPECT_EQ(static_cast<uint64_t>(c.attempts) * c.perAttemptMs, clock.sleptMs() - before) << c.what;
        EXPECT_EQ(42u, dlg.m_dwSerial.load()) << c.what;
        EXPECT_EQ(0, fresh.openPorts()) << c.what;
        // Restart the wall clock on a whole second for the next case.
        clock.advance(1000 - (clock.tickMs() % 1000));
    }
}

} // namespace
