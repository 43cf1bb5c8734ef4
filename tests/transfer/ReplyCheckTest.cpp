/*
 * Pins down the byte-level rules of the serial protocol without opening a port: the 16-bit sum,
 * the fixed requests, the block frame, the CRC and the reading of replies. Expected requests are
 * spelled out byte by byte and their trailing sums recomputed with CalcSum16, so builder and sum
 * have to agree. Replies come from fakeReply or are put together by hand, and go to the reply
 * readers with a separate length that bounds what may be read. The tests share no state and can
 * run in any order.
 */
#include "tests/common/FakeUsbSerial.h"
#include "platform/Crc16.h"
#include "transfer/ReplyCheck.h"
#include "transfer/SerialRequests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A reply made by hand, for shapes the encoder would never produce.
std::vector<uint8_t> rawReply(const std::string& payload) { return bytesOf("T2\x00\x00" + payload); }

// One parameter in wire form: name, '=', a 16-bit length with the low byte first, then the raw
// value. STATUS with "0-0" becomes "STATUS=", 03 00, "0-0".
std::string param(const std::string& name, const std::string& value)
{
    std::string p = name + "=";
    p.push_back(static_cast<char>(value.size() & 0xFF));
    p.push_back(static_cast<char>(value.size() >> 8));
    return p + value;
}

TEST(CalcSum16, SumsBytesModulo65536)
{
    const auto abc = bytesOf("abc");
    EXPECT_EQ(294, CalcSum16(abc.data(), 3));
    EXPECT_EQ(0, CalcSum16(abc.data(), 0));
    // A negative count must sum nothing, not turn into a huge unsigned length.
    EXPECT_EQ(0, CalcSum16(abc.data(), -5));
    const std::vector<uint8_t> ff(300, 0xFF); // 76500 wraps to 10964
    EXPECT_EQ(76500 % 65536, CalcSum16(ff.data(), 300));
}

TEST(SerialRequests, FixedRequestsAreExactlyTheUnitsBytes)
{
    // The four header bytes are built with an explicit length because the last one is zero, where
    // a plain literal would end. The size field counts only the payload: "EWAIT:SEC=" is 10 bytes,
    // the value length 2 and "120" 3, together 0x0F.
    const std::vector<uint8_t> wait = bytesOf(std::string("T2\x0F\x00", 4) + "EWAIT:SEC=" + std::string("\x03\x00", 2) +
                                              "120" + "\x62\x03");
    const std::vector<uint8_t> restart = bytesOf(std::string("T2\x14\x00", 4) + "EINIT:MODE=" +
                                                 std::string("\x07\x00", 2) + "RESTART" + "\x41\x05");
    const std::vector<uint8_t> info = bytesOf(std::string("T2\x06\x00", 4) + "RUINF:" + "\xBE\x01");
    const std::vector<uint8_t> warning = bytesOf(std::string("T2\x14\x00", 4) + "EINIT:MODE=" +
                                                 std::string("\x07\x00", 2) + "WARNING" + "\x32\x05");
    EXPECT_EQ(wait, waitRequest());
    EXPECT_EQ(restart, restartRequest());
    EXPECT_EQ(info, unitInfoRequest());
    EXPECT_EQ(warning, warningRequest());

    const std::vector<uint8_t> data(100, 0x5A);
    // Only 100 bytes are handed over, yet the frame has the full block size, so the builder must
    // fill up the rest.
    const auto block = buildBlockRequest({0, BlockPosition::First, 1, 2, 3, 100}, data);
    for (const auto* frame : {&waitRequest(), &restartRequest(), &unitInfoRequest(), &warningRequest(), &block}) {
        const auto n = static_cast<int32_t>(frame->size());
        // The sum covers the payload alone: it starts behind the 4 header bytes and leaves out its
        // own 2 bytes, hence size minus 6. It is stored low byte first.
        const uint16_t sum = CalcSum16(frame->data() + 4, n - 6);
        EXPECT_EQ(sum & 0xFF, (*frame)[frame->size() - 2]);
        EXPECT_EQ(sum >> 8, (*frame)[frame->size() - 1]);
    }
    // 4 header bytes + 11 for "EFIRM:DATA=" + 2 for the value length + 4128 of value + 2 of sum =
    // 4147. The size field is 4147 - 6 = 4141, or 0x102D.
    EXPECT_EQ(4147u, block.size());
    EXPECT_EQ((std::vector<uint8_t>{'T', '2', 0x2D, 0x10}), std::vector<uint8_t>(block.begin(), block.begin() + 4));
    EXPECT_EQ("EFIRM:DATA=", std::string(block.begin() + 4, block.begin() + 15));
    // The value length 0x1020 is 4128: a 32-byte block header and 4096 data bytes.
    EXPECT_EQ(0x20, block[15]);
    EXPECT_EQ(0x10, block[16]);
}

TEST(Crc16Xmodem, KnownCheckValues)
{
    const auto digits = bytesOf("123456789");
    EXPECT_EQ(0x31C3, vlx::crc16Xmodem(digits));
    EXPECT_EQ(0x0000, vlx::crc16Xmodem({}));
    const std::vector<uint8_t> ff(4096, 0xFF);
    const std::vector<uint8_t> ffOnce(1, 0xFF);
    EXPECT_EQ(0x1EF0, vlx::crc16Xmodem(ffOnce));
    // The CRC must depend on the length even when all bytes are equal, so a lost byte of a uniform
    // block is noticed.
    EXPECT_NE(vlx::crc16Xmodem(ff), vlx::crc16Xmodem(std::span<const uint8_t>(ff).first(4095)));
}

TEST(CheckReplyStatus, Verdicts)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> reply;
        int32_t result;
    };
    // A status "a-b" gives a * 1000 + b, so "2-5" is 2005 and "1--3" is 1000 - 3 = 997. A second
    // number of 0 means accepted whatever the first is, as in "7-0". By that formula "-1-1000"
    // would come out as 0 and pass for accepted, so it has to give -2. Text that is not a status
    // gives -2, a missing, empty or cut-off value -1.
    const std::vector<Case> cases{
        {"0-0", fakeReply("EWAIT", {{"STATUS", "0-0"}}), 0},
        {"7-0 accepted", fakeReply("EWAIT", {{"STATUS", "7-0"}}), 0},
        {"1-3", fakeReply("EFIRM", {{"STATUS", "1-3"}}), 1003},
        {"2-5", fakeReply("EWAIT", {{"STATUS", "2-5"}}), 2005},
        {"status text padded", fakeReply("EWAIT", {{"STATUS", " 2-005    "}}), 2005},
        {"negative second", fakeReply("EWAIT", {{"STATUS", "1--3"}}), 997},
        {"lone 5", fakeReply("EWAIT", {{"STATUS", "5"}}), -2},
        {"blank before dash", fakeReply("EWAIT", {{"STATUS", "1 -3"}}), -2},
        {"no digits", fakeReply("EWAIT", {{"STATUS", "OK"}}), -2},
        {"empty value", fakeReply("EWAIT", {{"STATUS", ""}}), -1},
        {"value starting with NUL reads as empty text", fakeReply("EWAIT", {{"STATUS", std::string("\0" "0-0", 4)}}), -2},
        {"no STATUS", fakeReply("EWAIT", {{"FWV", "0-0"}}), -1},
        {"STATUSX found for STATUS", fakeReply("EWAIT", {{"STATUSX", "0-0"}}), 0},
        {"STAT is not STATUS", fakeReply("EWAIT", {{"STAT", "0-0"}}), -1},
        {"first match wins", fakeReply("EWAIT", {{"STATUS", "1-1"}, {"STATUS", "0-0"}}), 1001},
        {"second parameter", fakeReply("RUINF", {{"FWV", "V 1.00"}, {"STATUS", "0-0"}}), 0},
        {"rejection never reads as 0", fakeReply("EWAIT", {{"STATUS", "-1-1000"}}), -2},
        {"huge numbers saturate", fakeReply("EWAIT", {{"STATUS", "99999999999-1"}}), INT32_MAX},
        {"four bytes", bytesOf("T2\x00\x00"), -1},
        {"no colon behind offset 4", rawReply(param("STATUS", "0-0")), -1},
        {"colon inside the header is skipped", bytesOf(std::string("T2:\x00", 4) + param("STATUS", "0-0")), -1},
        {"length field cut off", rawReply("X:STATUS=\x03"), -1},
        {"value cut off", rawReply("X:" + param("STATUS", "0-0").substr(0, 10)), -1},
        {"empty", {}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, CheckReplyStatus(c.reply.data(), static_cast<int32_t>(c.reply.size()))) << c.what;
    }
    const auto ok = fakeReply("EWAIT", {{"STATUS", "0-0"}});
    EXPECT_EQ(-1, CheckReplyStatus(ok.data(), -1)) << "a negative length is an empty reply";
    EXPECT_EQ(-1, CheckReplyStatus(ok.data(), static_cast<int32_t>(ok.size()) - 3)) << "value cut by the length";
}

TEST(FindReplyParam, CopiesOnlyWhatWasReceived)
{
    const auto reply = fakeReply("RUINF", {{"FWV", std::string("1.23\0zz", 7)}, {"SER", "00012AB3"}, {"E", ""}});
    const auto len = static_cast<int32_t>(reply.size());
    // Filled with a marker, so that a byte written behind the copied value shows up.
    std::vector<uint8_t> out(reply.size(), 0xEE);

    EXPECT_EQ(7, FindReplyParam(reply.data(), len, u"FWV", out));
    EXPECT_EQ(std::string("1.23\0zz", 7), std::string(out.begin(), out.begin() + 7));
    EXPECT_EQ(0xEE, out[7]);
    EXPECT_EQ(8, FindReplyParam(reply.data(), len, u"SER", out));
    // An empty value is found and has length 0, which differs from -1 for a name that is not
    // there.
    EXPECT_EQ(0, FindReplyParam(reply.data(), len, u"E", out));
    EXPECT_EQ(-1, FindReplyParam(reply.data(), len, u"SERIAL", out));
    // An output buffer too small for the value: not copied.
    std::vector<uint8_t> tiny(3);
    EXPECT_EQ(-1, FindReplyParam(reply.data(), len, u"SER", tiny));

    // Every truncation of the reply: never a value that runs past the received bytes.
    for (int32_t cut = 0; cut <= len; ++cut) {
        const std::vector<uint8_t> part(reply.begin(), reply.begin() + cut);
        // 4 header bytes + 6 for "RUINF:" + 13 for the FWV parameter + 14 for SER = 37. One byte
        // less and the declared length of 8 no longer fits, so nothing may be returned.
        const int32_t n = FindReplyParam(part.data(), cut, u"SER", out);
        // The SER value ends 37 bytes into the reply.
        EXPECT_EQ(cut >= 37 ? 8 : -1, n) << cut;
    }

    std::u16string text = u"unchanged";
    // As text the value ends at its first NUL, so the 7 raw bytes become 4 characters.
    EXPECT_EQ(0, GetReplyParamText(reply.data(), len, u"FWV", text));
    EXPECT_EQ(u"1.23", text);
    text = u"unchanged";
    // The text reader treats an empty value as a failure, unlike FindReplyParam, and a failure
    // leaves the caller's string untouched.
    EXPECT_EQ(-1, GetReplyParamText(reply.data(), len, u"E", text));
    EXPECT_EQ(u"unchanged", text);
    EXPECT_EQ(-1, GetReplyParamText(reply.data(), len, u"NONE", text));
    EXPECT_EQ(-1, GetReplyParamText(reply.data(), -4, u"FWV", text));
    EXPECT_EQ(u"unchanged", text);
    // Values are decoded as UTF-8: the three bytes E2 80 A2 become one character.
    const auto utf8 = fakeReply("RUINF", {{"FWV", "Ver\xE2\x80\xA2"}});
    EXPECT_EQ(0, GetReplyParamText(utf8.data(), static_cast<int32_t>(utf8.size()), u"FWV", text));
    EXPECT_EQ(u"Ver\u2022", text);
}

} // namespace
