/*
 * Tests the frame check that validates start byte, type, length and checksum and returns where the
 * payload begins and ends. makeFrame builds valid frames, which the tests use as they are or
 * damage in one place. The check helper turns a thrown error into its subcode and counts how often
 * the error factory ran.
 */
#include "comlib/Tcmd.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvik::com;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Writes the low byte first and drops bits beyond the width. The sum 76500 (0x12AD4) in two bytes
// becomes D4 2A, which gives makeFrame its checksum truncation.
void appendLe(Bytes& out, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i, v >>= 8) out.push_back(static_cast<uint8_t>(v & 0xFF));
}

// A well-formed frame of the given type around the payload.
Bytes makeFrame(char type, const Bytes& payload)
{
    // Type 'E' shares the four-byte length of type '4' but carries no checksum.
    const size_t lengthWidth = type == '1' ? 1 : type == '2' ? 2 : 4;
    const size_t checksumWidth = type == 'E' ? 0 : lengthWidth;
    Bytes frame{'T', static_cast<uint8_t>(type)};
    appendLe(frame, payload.size(), lengthWidth);
    frame.insert(frame.end(), payload.begin(), payload.end());
    uint64_t sum = 0;
    for (uint8_t b : payload) sum += b;
    appendLe(frame, sum, checksumWidth);
    return frame;
}

// No calls and a subcode of -1 mean that the frame was accepted.
struct Outcome {
    int calls = 0;
    int32_t subcode = -1;
};

// Runs the check with a factory that counts its calls.
Outcome check(const Bytes& frame)
{
    Outcome out;
    try {
        Tcmd::extractTcmdPrmsFrame(frame, [&out](int32_t sub) {
            ++out.calls;
            return ComLibException(1, sub);
        });
    } catch (const ComLibException& e) {
        out.subcode = e.m_subcode;
    }
    return out;
}

} // namespace

TEST(FrameCheck, AcceptsEveryFrameTypeAndReturnsThePayloadRange)
{
    const Bytes payload = bytesOf("RCURP:");
    struct Case { char type; int32_t begin; };
    // The payload starts after two header bytes plus the length field, so type '2' gives 2 + 2 = 4
    // and an end of 4 + 6 = 10. The end is exclusive.
    for (const Case c : {Case{'1', 3}, Case{'2', 4}, Case{'4', 6}, Case{'E', 6}}) {
        const auto range = Tcmd::extractTcmdPrmsFrame(makeFrame(c.type, payload), errorFactoryFor(1));
        EXPECT_EQ(range, std::make_pair(c.begin, c.begin + 6)) << c.type;
    }
    // The worked example, and a type-'2' frame with an empty payload.
    const Bytes example{0x54, 0x32, 0x06, 0x00, 0x52, 0x43, 0x55, 0x52, 0x50, 0x3A, 0xC6, 0x01};
    EXPECT_EQ(Tcmd::extractTcmdPrmsFrame(example, errorFactoryFor(1)), std::make_pair(4, 10));
    EXPECT_EQ(Tcmd::extractTcmdPrmsFrame(Bytes{'T', '2', 0, 0, 0, 0}, errorFactoryFor(1)), std::make_pair(4, 4));
}

TEST(FrameCheck, ChecksumsAreTruncatedToTheirWidth)
{
    const Bytes heavy(300, 0xFF); // sum 76500: wraps both 8 and 16 bits
    for (char type : {'1', '2', '4'}) {
        // A one-byte length can't hold 300, so type '1' gets 200 bytes. Their sum, 51000 (0xC738),
        // still overflows its one-byte checksum and leaves 38.
        const Bytes payload = type == '1' ? Bytes(200, 0xFF) : heavy;
        EXPECT_EQ(check(makeFrame(type, payload)).calls, 0) << type;
    }
}

TEST(FrameCheck, RejectsWithTheFirstFailedCheck)
{
    const Bytes good = makeFrame('2', bytesOf("RCURP:"));
    Bytes extraByte = good;
    // The length field still says 6, which calls for 4 + 6 + 2 = 12 bytes, but the frame now has
    // 13.
    extraByte.push_back(0x00);
    const Bytes oneShort(good.begin(), good.end() - 1);
    Bytes typeThree = good;
    typeThree[1] = '3';
    Bytes notT = good;
    notT[0] = 't';
    Bytes sumWithHeader = good; // checksum over header and payload instead of payload alone
    sumWithHeader[10] = 0x52; // 0x01C6 + 'T' + '2' + 6 = 0x0252
    sumWithHeader[11] = 0x02;
    Bytes badType1 = makeFrame('1', bytesOf("A:"));
    badType1.back() ^= 1;
    Bytes badType4 = makeFrame('4', bytesOf("A:"));
    // The payload sums to 0x41 + 0x3A = 0x7B, stored as 7B 00 00 00. A comparison of the low bytes
    // alone would miss this change.
    badType4[badType4.size() - 1] = 1; // only the highest checksum byte differs
    Bytes eWithTrailer = makeFrame('E', bytesOf("A:"));
    eWithTrailer.push_back(0);
    // A 32-bit count would wrap 6 + 0xFFFFFFFF + 4 around to exactly 9, this frame's size.
    const Bytes wrapping{'T', '4', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0};

    struct Case { const char* name; Bytes frame; int32_t subcode; };
    // The four-byte frame fails the minimum size with subcode 1, while the five-byte ones get past
    // it and fail on length with 4.
    const Case cases[] = {
        {"empty", {}, 1},
        {"type 1 with empty payload (4 bytes)", {'T', '1', 0, 0}, 1},
        {"start byte", notT, 2},
        {"type 3 with an otherwise valid frame", typeThree, 3},
        {"type NUL", {'T', 0, 0, 0, 0, 0}, 3},
        {"trailing byte", extraByte, 4},
        {"one byte short", oneShort, 4},
        {"type 4 too short for its length field", {'T', '4', 0, 0, 0}, 4},
        {"type E too short for its length field", {'T', 'E', 0, 0, 0}, 4},
        {"type E with a trailing byte", eWithTrailer, 4},
        {"length that wraps a 32-bit count", wrapping, 4},
        {"type 1 checksum", badType1, 5},
        {"type 2 checksum over header", sumWithHeader, 6},
        {"type 4 checksum high byte", badType4, 7},
    };
    for (const auto& c : cases) {
        const Outcome out = check(c.frame);
        EXPECT_EQ(out.subcode, c.subcode) << c.name;
        // One factory call shows that checking stops at the first fault.
        EXPECT_EQ(out.calls, 1) << c.name;
    }
}
