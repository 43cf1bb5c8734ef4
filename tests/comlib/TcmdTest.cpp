/*
 * Checks how Tcmd turns a command name and m_sprms into a frame, and a reply frame back into
 * m_rprms and m_status. The build tests compare with literal bytes, while the parse tests take
 * frames from replyFrame and rewrap or damage them. Together the failure cases pin the order of
 * decoding: frame check, parameters, command name, then STATUS. The last test covers what a copy,
 * a move and resetReply keep or clear.
 */
#include "comlib/Tcmd.h"
#include "tests/comlib/FakeVLX730Channel.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvik::com;
using State = Icmd::State;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> keysOf(const TcmdPrms& prms)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : prms) keys.push_back(key);
    return keys;
}

} // namespace

TEST(TcmdBuildFrame, EncodesNameAndParametersInNameOrder)
{
    Tcmd rcurp("RCURP");
    // Header 'T', '2', then the payload length; the payload's byte sum comes last, and both
    // numbers go low byte first. "RCURP:" has 6 bytes, giving 06 00, and they add up to 454 =
    // 0x01C6, giving C6 01.
    const Bytes expected{0x54, 0x32, 0x06, 0x00, 0x52, 0x43, 0x55, 0x52, 0x50, 0x3A, 0xC6, 0x01};
    for (State s : {State::Start, State::Continue, State::Cancel}) EXPECT_EQ(rcurp.buildFrame(s), expected);

    Tcmd einit("EINIT");
    einit.m_sprms["MODE"] = bytesOf("RESTART");
    EXPECT_EQ(einit.buildFrame(State::Start),
              (Bytes{0x54, 0x32, 0x14, 0x00, 0x45, 0x49, 0x4E, 0x49, 0x54, 0x3A, 0x4D, 0x4F, 0x44,
                     0x45, 0x3D, 0x07, 0x00, 0x52, 0x45, 0x53, 0x54, 0x41, 0x52, 0x54, 0x41, 0x05}));

    // B and A go out as A, B; AB after its prefix A; an empty value is name, '=', 00 00.
    Tcmd ordered("X");
    ordered.m_sprms["B"] = bytesOf("2");
    ordered.m_sprms["AB"] = {};
    ordered.m_sprms["A"] = bytesOf("1");
    const Bytes frame = ordered.buildFrame(State::Start);
    const Bytes payload(frame.begin() + 4, frame.end() - 2);
    // The explicit 17 keeps the zero bytes, which would otherwise end the string early. The
    // literal is split because a hex escape swallows the hex digits after it, and 1, A and B are
    // such digits.
    EXPECT_EQ(payload, bytesOf(std::string("X:A=\x01\x00" "1AB=\x00\x00" "B=\x01\x00" "2", 17)));
}

TEST(TcmdParseFrame, DecodesRepliesOfEveryFrameType)
{
    const Bytes type2 = replyFrame("RCURP", {{"STATUS", "0002-0000"}, {"ENABLE", "1"}});
    const Bytes payload(type2.begin() + 4, type2.end() - 2);
    uint32_t sum = 0;
    for (uint8_t b : payload) sum += b;
    const auto size = static_cast<uint8_t>(payload.size());

    std::vector<Bytes> frames{type2};
    // Type 1 has one byte for the length and one for the sum, so the payload must stay under 256
    // bytes and the sum loses its high part.
    Bytes type1{'T', '1', size};
    type1.insert(type1.end(), payload.begin(), payload.end());
    type1.push_back(static_cast<uint8_t>(sum));
    frames.push_back(type1);
    for (char type : {'4', 'E'}) {
        Bytes f{'T', static_cast<uint8_t>(type), size, 0, 0, 0};
        f.insert(f.end(), payload.begin(), payload.end());
        // Type 4 ends in a four-byte sum; type E has the same six-byte header but no sum.
        if (type == '4') f.insert(f.end(), {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8), 0, 0});
        frames.push_back(f);
    }
    for (const auto& f : frames) {
        Tcmd cmd("RCURP");
        cmd.parseFrame(State::Start, f);
        EXPECT_EQ(cmd.m_status, StatusValues(2, 0)) << f[1];
        EXPECT_EQ(keysOf(cmd.m_rprms), (std::vector<std::string>{"ENABLE", "STATUS"})) << f[1];
    }
}

TEST(TcmdParseFrame, FailuresKeepTheStatusAndWhatTheirStageDecoded)
{
    Bytes badChecksum = replyFrame("RCURP", {{"STATUS", "0002-0000"}});
    badChecksum.back() ^= 0x10;
    struct Case {
        const char* label;
        Bytes frame;
        int32_t code, subcode;
        std::vector<std::string> keysAfter;
    };
    // The keys show the stage reached: OLD survives a rejected frame, an empty list means the old
    // parameters went before the payload failed, and STATUS with X means the name is compared
    // after decoding. In the frame without ':' the second R is the sum, as a one-byte payload sums
    // to itself.
    const Case cases[] = {
        {"empty reply", {}, 1, 1, {"OLD"}},
        {"checksum", badChecksum, 1, 6, {"OLD"}},
        {"payload without ':'", Bytes{'T', '2', 1, 0, 'R', 'R', 0}, 2, 2, {}},
        {"truncated value", replyFrame("RCURP", {{"A", "1"}, {"B", ""}}), 2, 7, {"A"}}, // patched below
        {"another command", replyFrame("RWARP", {{"STATUS", "0002-0000"}, {"X", "1"}}), 3, 0, {"STATUS", "X"}},
        {"no STATUS", replyFrame("RCURP", {{"X", "1"}}), 4, 1, {"X"}},
        {"short STATUS", replyFrame("RCURP", {{"STATUS", "0002-000"}}), 4, 2, {"STATUS"}},
        {"letter in second field", replyFrame("RCURP", {{"STATUS", "0002-x000"}}), 4, 4, {"STATUS"}},
    };
    for (Case c : cases) {
        if (std::string(c.label) == "truncated value") {
            // B declares 5 bytes where none follow; the checksum stays right.
            Bytes& f = c.frame;
            // The frame ends in B's two length bytes and two sum bytes, so size - 4 is the low
            // length byte. With a stale sum the parse would stop at 1, 6 and leave OLD.
            f[f.size() - 4] = 5;
            uint32_t sum = 0;
            for (size_t i = 4; i + 2 < f.size(); ++i) sum += f[i];
            f[f.size() - 2] = static_cast<uint8_t>(sum);
            f[f.size() - 1] = static_cast<uint8_t>(sum >> 8);
        }
        Tcmd cmd("RCURP");
        cmd.m_rprms["OLD"] = bytesOf("x");
        // Differs from the 0, 0 of resetReply, so a status cleared before the failure would show.
        cmd.m_status = {7, 7};
        try {
            cmd.parseFrame(State::Start, c.frame);
            ADD_FAILURE() << c.label << ": accepted";
        } catch (const ComLibException& e) {
            EXPECT_EQ(e.m_code, c.code) << c.label;
            EXPECT_EQ(e.m_subcode, c.subcode) << c.label;
        }
        EXPECT_EQ(cmd.m_status, StatusValues(7, 7)) << c.label;
        EXPECT_EQ(keysOf(cmd.m_rprms), c.keysAfter) << c.label;
        EXPECT_EQ(cmd.m_cmd, "RCURP") << c.label;
    }
}

TEST(TcmdParseFrame, ANewReplyReplacesAllParametersOfTheLast)
{
    Tcmd cmd("RNSRV");
    cmd.parseFrame(State::Start, replyFrame("RNSRV", {{"STATUS", "0002-0000"}, {"FTPSV", "a"}}));
    cmd.parseFrame(State::Start, replyFrame("RNSRV", {{"STATUS", "0002-0001"}, {"HTTPINT", "60"}}));
    // FTPSV came in the first reply alone, so merging the replies would leave it here.
    EXPECT_EQ(keysOf(cmd.m_rprms), (std::vector<std::string>{"HTTPINT", "STATUS"}));
    EXPECT_EQ(cmd.m_status, StatusValues(2, 1));
}

TEST(Tcmd, ResetCopyAndMove)
{
    Tcmd cmd("RCURP");
    EXPECT_EQ(cmd.m_needPrepare, 1);
    cmd.m_sprms["S"] = bytesOf("1");
    cmd.parseFrame(State::Start, replyFrame("RCURP", {{"STATUS", "0002-0000"}, {"R", "2"}}));

    Tcmd copy = cmd;
    copy.m_rprms["R"] = bytesOf("changed"); // deep: the original is untouched
    EXPECT_EQ(cmd.m_rprms["R"], bytesOf("2"));
    EXPECT_EQ(copy.m_status, StatusValues(2, 0));

    Tcmd moved = std::move(cmd);
    EXPECT_EQ(moved.getCmdName(), "RCURP");
    EXPECT_EQ(moved.m_sprms.size(), 1u);
    EXPECT_EQ(moved.m_rprms.size(), 2u);
    EXPECT_EQ(moved.m_status, StatusValues(2, 0));
    EXPECT_EQ(moved.m_needPrepare, 1);
    EXPECT_TRUE(cmd.m_sprms.empty());  // NOLINT(bugprone-use-after-move): the state is specified
    EXPECT_TRUE(cmd.m_rprms.empty());
    EXPECT_TRUE(cmd.m_cmd.empty());

    Tcmd assigned("OTHER");
    assigned = std::move(moved);
    EXPECT_EQ(assigned.getCmdName(), "RCURP");
    EXPECT_TRUE(moved.m_cmd.empty());

    // Clears the reply side; the name and request parameter S stay.
    assigned.resetReply();
    EXPECT_TRUE(assigned.m_rprms.empty());
    EXPECT_EQ(assigned.m_status, StatusValues(0, 0));
    EXPECT_EQ(assigned.m_sprms.size(), 1u);
    EXPECT_EQ(assigned.getCmdName(), "RCURP");
}
