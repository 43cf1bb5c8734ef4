/*
 * Runs ftpSettingsNeedGuidance against a scripted unit and pins down the calls it makes, the
 * settings it advises on and the errors it throws. A test changes the fake that the fixture set up
 * (unit count, serial table, open result or replies), runs the check, then reads the result and
 * the recorded calls. Failures come out in three forms: a runtime_error text for the unit lookup,
 * an ExecResult for the channel or a run, and a CommandStatusError for a reply with a bad status.
 */
#include "check/FtpSettingsCheck.h"
#include "check/SettingsCheckError.h"
#include "check/VLX730NACommands.h"
#include "comlib/ExecResult.h"
#include "tests/check/SettingsCheckFixture.h"

#include <gtest/gtest.h>

#include <stdexcept>

using halvik::com::ExecResult;
using halvik::com::CommandStatusError;
using halvik::com::ftpSettingsNeedGuidance;
using Calls = std::vector<std::string>;

namespace {

// The text of the runtime_error the check throws, or "" when it returns.
std::string failureText(uint32_t serial)
{
    // ExecResult is caught first and turned into a fixed word, so a channel failure cannot pass
    // for one of the lookup texts.
    try {
        ftpSettingsNeedGuidance(serial);
    } catch (const ExecResult&) {
        return "ExecResult";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

} // namespace

using FtpSettingsCheck = SettingsCheckFixture;

TEST_F(FtpSettingsCheck, ReadsTheFourGroupsOverOneChannel)
{
    // The fixture's own replies have HTTPINT 60 and RCURP on with route 1, which is enough for
    // advice.
    EXPECT_TRUE(ftpSettingsNeedGuidance(kUnitSerial));
    std::vector<std::string> order;
    for (const auto& frame : fake.sentFrames) order.push_back(requestName(frame));
    EXPECT_EQ(order, (std::vector<std::string>{"RCURP", "RWARP", "RSUCP", "RNSRV"}));

    Calls expected{"GetConnectNum(256,1281,1)", "GetSerial(256,1281,1)", "OpenUSBComm(76467)"};
    // A request is 12 bytes: 4 of header, 5 of name, the colon and 2 of checksum. The last number
    // of RecvComm is the timeout in seconds.
    for (int i = 0; i < 4; ++i) {
        for (const char* call : {"ClearCommBuf(76467,1)", "ClearCommBuf(76467,0)", "SendComm(76467,12)",
                                 "RecvComm(76467,65536,5)"})
            expected.push_back(call);
    }
    expected.push_back("CloseComm(76467)");
    EXPECT_EQ(fake.calls, expected);
}

TEST_F(FtpSettingsCheck, AdvisesOnlyWhenHttpAndFtpAreBothOn)
{
    using P = std::pair<std::string, std::string>;
    // Advice needs HTTPINT above 0 and RCURP or RSUCP with ENABLE 1 and ROUTE 1. RWARP with ENABLE
    // 1 and ROUTE 3 or 4 suppresses it. ENABLE 2 does not count as on, and values compare as
    // numbers, so "01" equals 1.
    struct Case { const char* label; int httpInt; P rcurp, rsucp, rwarp; bool advisory; };
    const Case cases[] = {
        {"HTTP off", 0, {"1", "1"}, {"0", "0"}, {"0", "0"}, false},
        {"HTTP negative", -1, {"1", "1"}, {"1", "1"}, {"0", "0"}, false},
        {"HTTP on, current values by FTP", 1, {"1", "1"}, {"0", "0"}, {"0", "0"}, true},
        {"recorded data by FTP", 60, {"1", "2"}, {"1", "1"}, {"0", "0"}, true},
        {"neither by FTP", 60, {"1", "2"}, {"1", "2"}, {"0", "0"}, false},
        {"FTP route but switched off", 60, {"0", "1"}, {"2", "1"}, {"0", "0"}, false},
        {"warnings by route 3", 60, {"1", "1"}, {"0", "0"}, {"1", "3"}, false},
        {"warnings by route 4", 60, {"1", "1"}, {"0", "0"}, {"1", "4"}, false},
        {"warnings by route 2", 60, {"1", "1"}, {"0", "0"}, {"1", "2"}, true},
        {"route 3 but warnings off", 60, {"1", "1"}, {"0", "0"}, {"0", "3"}, true},
        {"ENABLE written 01", 60, {"01", "+1"}, {"0", "0"}, {"0", "0"}, true},
    };
    for (const auto& c : cases) {
        fake.replyTo = answerWith(settings(c.httpInt, c.rcurp, c.rsucp, c.rwarp));
        EXPECT_EQ(ftpSettingsNeedGuidance(kUnitSerial), c.advisory) << c.label;
    }

    // A missing or non-numeric HTTPINT counts as 0.
    for (const char* httpInt : {"", "sixty", static_cast<const char*>(nullptr)}) {
        // Everything else here asks for advice, so a false result can come from HTTPINT alone.
        auto unit = settings(60, {"1", "1"}, {"1", "1"}, {"0", "0"});
        auto& rnsrv = unit["RNSRV"];
        // Parameters are a list of pairs, so the old entry has to go first; appending alone would
        // leave two HTTPINT values.
        std::erase_if(rnsrv, [](const auto& p) { return p.first == "HTTPINT"; });
        if (httpInt) rnsrv.emplace_back("HTTPINT", httpInt);
        fake.replyTo = answerWith(unit);
        EXPECT_FALSE(ftpSettingsNeedGuidance(kUnitSerial)) << (httpInt ? httpInt : "(absent)");
    }
}

TEST_F(FtpSettingsCheck, UnitLookupFailures)
{
    // A count of zero and a negative library error end in the same code.
    fake.connectNum = 0;
    EXPECT_EQ(failureText(kUnitSerial), "ftpSettingsNeedGuidance : -1");
    fake.connectNum = -13;
    EXPECT_EQ(failureText(kUnitSerial), "ftpSettingsNeedGuidance : -1");

    fake.connectNum = 1;
    // The lookup stops at its first failure, so the unit count must be good again before the
    // serial read can be seen to fail.
    fake.getSerialResult = 0;
    EXPECT_EQ(failureText(kUnitSerial), "ftpSettingsNeedGuidance : -2");

    fake.getSerialResult = 1;
    // Serials are now read, but the wanted one is not among them; no channel may be opened for it.
    fake.connectedSerials = {1, 2};
    EXPECT_EQ(failureText(kUnitSerial), "ftpSettingsNeedGuidance : -3");
    EXPECT_EQ(fake.countCalls("OpenUSBComm"), 0u);
}

// The serial table has 256 entries and unused ones hold 0. A plain search for serial 0 would
// therefore find a unit that is not there.
TEST_F(FtpSettingsCheck, UnreadSerialZeroNeverMatchesAnEmptyTableEntry)
{
    // One unit fills the first entry; the other 255 stay 0.
    EXPECT_EQ(failureText(0), "ftpSettingsNeedGuidance : -3");
    fake.connectedSerials = {};
    EXPECT_EQ(failureText(0), "ftpSettingsNeedGuidance : -3");
    EXPECT_EQ(fake.countCalls("OpenUSBComm"), 0u);

    // A later entry is found as well as the first.
    fake.connectedSerials = {11, 22, kUnitSerial};
    // An empty text means that the check returned, so the third entry was found and its channel
    // opened.
    EXPECT_EQ(failureText(kUnitSerial), "");
}

TEST_F(FtpSettingsCheck, ChannelAndRunFailuresThrowTheResultAndCloseTheChannel)
{
    fake.openResult = -22;
    try {
        ftpSettingsNeedGuidance(kUnitSerial);
        // Without this line a check that returned quietly would pass the test.
        ADD_FAILURE() << "open failure not reported";
    } catch (const ExecResult& r) {
        // The first detail is 1000 plus the size of the library error (-22 gives 1022); the
        // second, 101, marks the open call.
        EXPECT_EQ(r.m_details, (std::vector<int32_t>{1022, 101}));
    }
    EXPECT_EQ(fake.countCalls("CloseComm"), 0u); // nothing was opened

    fake.openResult = 0;
    auto unit = settings(60, {"1", "1"}, {"0", "0"}, {"0", "0"});
    unit.erase("RSUCP"); // the third command gets no reply
    fake.replyTo = answerWith(unit);
    try {
        ftpSettingsNeedGuidance(kUnitSerial);
        ADD_FAILURE() << "run failure not reported";
    } catch (const ExecResult& r) {
        EXPECT_EQ(r.m_result, 5);
        // The missing reply shows up as receive error -28, hence 1028, and 103 marks the receive
        // call.
        EXPECT_EQ(r.m_details, (std::vector<int32_t>{1028, 103}));
    }
    EXPECT_EQ(fake.countCalls("SendComm"), 3u); // RNSRV is never asked
    EXPECT_EQ(fake.calls.back(), "CloseComm(76467)");
}

TEST_F(FtpSettingsCheck, ABadStatusThrowsTheCommandsNameAndStatus)
{
    auto unit = settings(60, {"1", "1"}, {"1", "1"}, {"0", "0"});
    // STATUS is the first parameter of the reply, so index 0 is the one to change.
    unit["RSUCP"][0].second = "0002-0001";
    fake.replyTo = answerWith(unit);
    try {
        ftpSettingsNeedGuidance(kUnitSerial);
        ADD_FAILURE() << "status (2, 1) accepted";
    } catch (const CommandStatusError& e) {
        EXPECT_EQ(e.command(), "RSUCP");
        EXPECT_EQ(e.status(), halvik::com::StatusValues(2, 1));
        EXPECT_EQ(e.code(), -4);
        EXPECT_STREQ(e.what(), "RSUCP status 2-1");
    }
    EXPECT_EQ(fake.calls.back(), "CloseComm(76467)");
    // The RCURP reply already held enough for advice, yet the bad status of the third command ends
    // the check before RNSRV is sent.
    EXPECT_EQ(fake.countCalls("SendComm"), 3u);
}
