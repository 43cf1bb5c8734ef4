/*
 * Tests the command classes of both models without a channel: the request frames they build, the
 * status they accept and the values their accessors read. A reply reaches a command through
 * parseFrame or, where framing does not matter, by writing m_rprms and m_status directly. The
 * accessors then convert the stored bytes on request, giving 0 or an empty text for what is
 * missing.
 */
#include "check/VLX730NACommands.h"
#include "check/VLX730NECommands.h"
#include "tests/comlib/FakeVLX730Channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace halvik::com;

namespace {

// Copies by iterator, so NUL bytes inside the string are kept.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(ModelCommands, RequestsCarryOnlyTheName)
{
    using Bytes = std::vector<uint8_t>;
    // A frame is two fixed bytes, the body length, the body and a checksum, with both numbers low
    // byte first. The checksum adds up the body alone: the characters of "RCURP:" give
    // 82+67+85+82+80+58 = 454 = 0x01C6, sent as C6 01.
    const auto start = Icmd::State::Start;
    EXPECT_EQ(VLX730NE::CmdRCURP().buildFrame(start), (Bytes{0x54, 0x32, 6, 0, 'R', 'C', 'U', 'R', 'P', ':', 0xC6, 0x01}));
    EXPECT_EQ(VLX730NA::CmdRWARP().buildFrame(start), (Bytes{0x54, 0x32, 6, 0, 'R', 'W', 'A', 'R', 'P', ':', 0xC6, 0x01}));
    EXPECT_EQ(VLX730NA::CmdRSUCP().buildFrame(start), (Bytes{0x54, 0x32, 6, 0, 'R', 'S', 'U', 'C', 'P', ':', 0xC7, 0x01}));
    EXPECT_EQ(VLX730NA::CmdRNSRV().buildFrame(start), (Bytes{0x54, 0x32, 6, 0, 'R', 'N', 'S', 'R', 'V', ':', 0xD5, 0x01}));
    EXPECT_EQ(VLX730NE::CmdRNSRV().getCmdName(), "RNSRV");
}

TEST(ModelCommands, StatusIsOkOnlyForTwoZero)
{
    // Both numbers count: (2,1) fails on the second, and (20,0) shows that the first is compared
    // whole and not by its leading digit.
    struct Case { StatusValues status; bool ok; };
    const Case cases[] = {
        {{2, 0}, true}, {{0, 0}, false}, {{1, 0}, false}, {{2, 1}, false}, {{20, 0}, false},
        {{9999, 9999}, false},
    };
    for (const auto& c : cases) {
        VLX730NE::CmdRCURP rcurp;
        VLX730NA::CmdRWARP rwarp;
        VLX730NA::CmdRSUCP rsucp;
        VLX730NA::CmdRNSRV rnsrv;
        std::vector<Tcmd*> all{&rcurp, &rwarp, &rsucp, &rnsrv};
        // Going through the base pointer checks that all four classes answer alike when the caller
        // knows just a Tcmd.
        for (Tcmd* cmd : all) {
            cmd->m_status = c.status;
            EXPECT_EQ(cmd->isStatusOk(), c.ok) << cmd->getCmdName() << " " << c.status.first << "," << c.status.second;
        }
    }
    // A reset reply is not OK.
    VLX730NA::CmdRSUCP cmd;
    // Starts from an accepted status, so that the false below can come only from the reset.
    cmd.m_status = {2, 0};
    cmd.resetReply();
    EXPECT_FALSE(cmd.isStatusOk());
}

TEST(ModelCommands, IntegerAccessorsGiveZeroForMissingOrNonNumericValues)
{
    // The text must be a number from start to end, so "1 " gives 0 and not 1. A trailing NUL is
    // the exception: the length 3 keeps it in the string, and the value is still 60.
    struct Case { std::optional<std::string> text; int32_t value; };
    const Case cases[] = {
        {"1", 1}, {"01", 1}, {"+1", 1}, {"-3", -3}, {std::string("60\0", 3), 60},
        {std::nullopt, 0}, {"1 ", 0}, {"", 0}, {"+", 0}, {"x", 0},
    };
    for (const auto& c : cases) {
        VLX730NE::CmdRCURP cmd;
        // An absent value leaves the key out of the map, which is a different case from a key with
        // empty bytes.
        if (c.text) cmd.m_rprms["ENABLE"] = bytesOf(*c.text);
        EXPECT_EQ(cmd.getENABLE(), c.value) << c.text.value_or("(absent)");
    }
}

TEST(ModelCommands, AccessorsReadTheirOwnParameter)
{
    VLX730NA::CmdRNSRV na;
    // The length 16 takes in the NUL and the four bytes after it. The accessor must stop at the
    // NUL and give "ftp.example".
    na.parseFrame(Icmd::State::Start,
                  replyFrame("RNSRV", {{"STATUS", "0002-0000"}, {"FTPSV", std::string("ftp.example\0junk", 16)},
                                       {"FTPID", "id"}, {"FTPPW", "pw"}, {"FTPPT", "21"}, {"PASV", "1"},
                                       {"HTTPSV", "h"}, {"HTTPPATH", "/p"}, {"HTTPPT", "443"}, {"HTTPS", "1"},
                                       {"HTTPINT", "60"}, {"SNTP1", "s1"}, {"SNTP2", "s2"}, {"SOCPT", "7000"},
                                       {"UDPPT", "7001"}, {"RESPT", "7002"}}));
    // The NA class answers every NE accessor, through its base as well.
    const VLX730NE::CmdRNSRV& ne = na;
    EXPECT_EQ(ne.getFTPSV(), "ftp.example");
    EXPECT_EQ(ne.getFTPID(), "id");
    EXPECT_EQ(ne.getFTPPW(), "pw");
    EXPECT_EQ(ne.getFTPPT(), 21);
    EXPECT_EQ(ne.getPASV(), 1);
    EXPECT_EQ(ne.getHTTPSV(), "h");
    EXPECT_EQ(ne.getHTTPPATH(), "/p");
    EXPECT_EQ(ne.getHTTPPT(), 443);
    EXPECT_EQ(ne.getHTTPS(), 1);
    EXPECT_EQ(ne.getHTTPINT(), 60);
    EXPECT_EQ(ne.getSNTP1(), "s1");
    EXPECT_EQ(ne.getSNTP2(), "s2");
    EXPECT_EQ(na.getSOCPT(), 7000);
    EXPECT_EQ(na.getUDPPT(), 7001);
    EXPECT_EQ(na.getRESPT(), 7002);
    EXPECT_TRUE(na.isStatusOk());

    VLX730NE::CmdRCURP rcurp;
    rcurp.parseFrame(Icmd::State::Start,
                     replyFrame("RCURP", {{"STATUS", "0002-0000"}, {"ENABLE", "1"}, {"ROUTE", "2"}, {"INT", "10"},
                                          {"SBJ", "s"}, {"TO1", "t"}, {"ATTACH", "a"}, {"DIR", "d"},
                                          {"FNAME", "f"}, {"BIND", "3"}}));
    EXPECT_EQ(rcurp.getENABLE(), 1);
    EXPECT_EQ(rcurp.getROUTE(), 2);
    EXPECT_EQ(rcurp.getINT(), 10);
    // The five values are different single letters, so two accessors reading each other's
    // parameter would change the joined text.
    EXPECT_EQ(rcurp.getSBJ() + rcurp.getTO1() + rcurp.getATTACH() + rcurp.getDIR() + rcurp.getFNAME(), "stadf");
    EXPECT_EQ(rcurp.getBIND(), 3);
    EXPECT_EQ(rcurp.getSBJ(), "s");

    VLX730NA::CmdRWARP rwarp;
    rwarp.m_rprms["ENABLE"] = bytesOf("1");
    rwarp.m_rprms["ROUTE"] = bytesOf("4");
    EXPECT_EQ(rwarp.getENABLE(), 1);
    EXPECT_EQ(rwarp.getROUTE(), 4);
    // A command that has had no reply yet gives defaults and does not throw.
    EXPECT_EQ(VLX730NA::CmdRWARP().getROUTE(), 0);
    EXPECT_EQ(VLX730NE::CmdRNSRV().getFTPSV(), "");
}

TEST(ModelCommands, EventTextsByIndex)
{
    VLX730NA::CmdRSUCP cmd;
    // Fills one key more than there are slots, so an accessor that merely looked up "EVT" plus the
    // index would be found out at 9.
    for (char d = '0'; d <= '9'; ++d) cmd.m_rprms[std::string("EVT") + d] = bytesOf(std::string("event") + d);
    cmd.m_rprms["SBJ"] = bytesOf("subject");
    EXPECT_EQ(cmd.getEVT(0), "event0");
    EXPECT_EQ(cmd.getEVT(8), "event8");
    EXPECT_EQ(cmd.getEVT(9), "");                         // EVT9 exists but is not an event slot
    // The cast turns -1 into 4294967295, which must fall outside the slots 0 to 8 like other large
    // indexes.
    EXPECT_EQ(cmd.getEVT(static_cast<uint32_t>(-1)), "");
    EXPECT_EQ(cmd.getSBJ(), "subject");
    EXPECT_EQ(VLX730NA::CmdRSUCP().getEVT(3), "");
}

TEST(ModelCommands, ThrownCommandsKeepTheirClass)
{
    VLX730NA::CmdRSUCP cmd;
    cmd.m_rprms["ENABLE"] = bytesOf("1");
    try {
        // Throwing copies the object by its declared class, here CmdRSUCP. The handler takes a
        // reference, so the copy is not cut down to Tcmd and its parameters stay readable through
        // the cast below.
        throw cmd;
    } catch (const Tcmd& caught) {
        EXPECT_EQ(caught.getCmdName(), "RSUCP");
        const auto* same = dynamic_cast<const VLX730NA::CmdRSUCP*>(&caught);
        ASSERT_NE(same, nullptr);
        EXPECT_EQ(same->getENABLE(), 1);
    }
    VLX730NA::CmdRNSRV moved = VLX730NA::CmdRNSRV(VLX730NA::CmdRNSRV());
    EXPECT_EQ(moved.getCmdName(), "RNSRV");
}
