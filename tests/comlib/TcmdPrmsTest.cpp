/*
 * Tests the decoding of a payload into a command name and parameters, and the typed reads on the
 * resulting TcmdPrms. A payload is the name, a ':' and then parameters made of a name, '=', a
 * two-byte length with the low byte first, and the value. Decoding works on a begin and end range
 * such as the frame check returns. The tests pin down the subcode of each fault and also what the
 * outputs hold after it.
 */
#include "comlib/Tcmd.h"
#include "comlib/TcmdPrms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace halvik::com;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Returns nothing when the payload is accepted. Name and parameters are passed through by
// reference, so callers can inspect what was decoded before a fault.
std::optional<int32_t> parseSubcode(const Bytes& frame, std::pair<int32_t, int32_t> range, std::string& name,
                                    TcmdPrms& prms)
{
    try {
        Tcmd::parseTcmdPrmsFrame(frame, range, name, prms, errorFactoryFor(2));
    } catch (const ComLibException& e) {
        EXPECT_EQ(e.m_code, 2);
        return e.m_subcode;
    }
    return std::nullopt;
}

std::pair<int32_t, int32_t> whole(const Bytes& b) { return {0, static_cast<int32_t>(b.size())}; }

} // namespace

TEST(TcmdPrms, NamesAreOrderedAsUnsignedBytesPrefixFirst)
{
    TcmdPrms prms;
    // Where char is signed, a plain comparison would put 0x80 (-128) ahead of 'A'. The expected
    // order runs 0x41, 0x42, 0x61, 0x7F, 0x80, with "AB" right after its prefix "A".
    for (const char* name : {"B", "AB", "A", "\x80", "\x7F", "a"}) prms[name] = {};
    std::vector<std::string> order;
    for (const auto& [name, value] : prms) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"A", "AB", "B", "a", "\x7F", "\x80"}));
}

TEST(ParseTcmdPrmsFrame, DecodesNamesAndValues)
{
    std::string name;
    TcmdPrms prms;
    // A leftover entry, there to show that parsing replaces earlier parameters instead of adding
    // to them.
    prms["OLD"] = bytesOf("x");

    const Bytes empty = bytesOf("RCURP:");
    EXPECT_EQ(parseSubcode(empty, whole(empty), name, prms), std::nullopt);
    EXPECT_EQ(name, "RCURP");
    EXPECT_TRUE(prms.empty());

    // The second value of a name wins; a NUL inside a value is kept.
    const Bytes twice = bytesOf(std::string("R:V=\x01\x00" "1V=\x03\x00" "a\0b", 14));
    EXPECT_EQ(parseSubcode(twice, whole(twice), name, prms), std::nullopt);
    ASSERT_EQ(prms.size(), 1u);
    EXPECT_EQ(prms["V"], Bytes({'a', 0, 'b'}));
    // getString stops at the first NUL, although the stored value has three bytes.
    EXPECT_EQ(*prms.getString("V"), "a");

    // ':' ends only the command name; a parameter name may hold one.
    const Bytes colon = bytesOf(std::string("AB:C:D=\x01\x00Z", 10));
    EXPECT_EQ(parseSubcode(colon, whole(colon), name, prms), std::nullopt);
    EXPECT_EQ(name, "AB");
    ASSERT_EQ(prms.size(), 1u);
    EXPECT_EQ(prms["C:D"], bytesOf("Z"));

    // Only the range is read: bytes around it are ignored, and a zero-length value is fine.
    const Bytes framed = bytesOf(std::string("xxRW:E=\x00\x00yy", 11));
    // The end is exclusive: bytes 2 to 8 hold "RW:E=" and the two zero length bytes.
    EXPECT_EQ(parseSubcode(framed, {2, 9}, name, prms), std::nullopt);
    EXPECT_EQ(name, "RW");
    EXPECT_EQ(prms["E"], Bytes{});
}

TEST(ParseTcmdPrmsFrame, FailuresGiveTheirSubcodeAndKeepWhatWasDecoded)
{
    struct Case {
        const char* label;
        std::string payload;
        std::optional<std::pair<int32_t, int32_t>> range; // whole payload when unset
        int32_t subcode;
        const char* nameAfter;        // name output afterwards ("-" when untouched)
        std::vector<std::string> keys; // parameters decoded before the fault
    };
    // A complete payload with X = "1". Faulty parameters are appended to it, so those cases fail
    // after X has been stored.
    const std::string fine("A:X=\x01\x00" "1", 7);
    // The end is checked against the frame size before anything else, then a ':' is sought within
    // the range. Up to that point the name is untouched, while an empty command name is written
    // out before it is rejected. In the last case the length bytes 01 01 mean 257 with one byte
    // left; reading the low byte alone would accept it.
    const Case cases[] = {
        {"end past the frame", "A:", std::make_pair(0, 3), 1, "-", {}},
        {"end past the frame wins over a negative begin", "A:", std::make_pair(-1, 3), 1, "-", {}},
        {"negative begin", "A:", std::make_pair(-1, 2), 3, "-", {}},
        {"no colon", "RCURP", std::nullopt, 2, "-", {}},
        {"empty range", "A:", std::make_pair(1, 1), 2, "-", {}},
        {"inverted range", "A:B=", std::make_pair(5, 2), 2, "-", {}},
        {"negative end", "A:", std::make_pair(0, -4), 2, "-", {}},
        {"colon only outside the range", "AB:", std::make_pair(0, 2), 2, "-", {}},
        {"empty command name", ":", std::nullopt, 3, "", {}},
        {"command name cut at NUL", std::string("\0A:", 3), std::nullopt, 3, "", {}},
        {"no '=' before the end", fine + "Y", std::nullopt, 4, "A", {"X"}},
        {"empty parameter name", fine + std::string("=\x00\x00", 3), std::nullopt, 5, "A", {"X"}},
        {"parameter name cut at NUL", fine + std::string("\0Y=\x00\x00", 5), std::nullopt, 5, "A", {"X"}},
        {"one byte for the length", fine + "Y=\x01", std::nullopt, 6, "A", {"X"}},
        {"no byte for the length", fine + "Y=", std::nullopt, 6, "A", {"X"}},
        {"value longer than the rest", fine + std::string("Y=\x05\x00" "abcd", 8), std::nullopt, 7, "A", {"X"}},
        {"length high byte counts", fine + std::string("Y=\x01\x01" "a", 5), std::nullopt, 7, "A", {"X"}},
    };
    for (const auto& c : cases) {
        const Bytes frame = bytesOf(c.payload);
        std::string name = "-";
        TcmdPrms prms;
        // Expected to be gone in all cases, even when the range itself is refused, so the set is
        // cleared before the first check.
        prms["OLD"] = bytesOf("x");
        EXPECT_EQ(parseSubcode(frame, c.range.value_or(whole(frame)), name, prms), c.subcode) << c.label;
        EXPECT_EQ(name, c.nameAfter) << c.label;
        std::vector<std::string> keys;
        for (const auto& [key, value] : prms) keys.push_back(key);
        EXPECT_EQ(keys, c.keys) << c.label;
    }
}

TEST(TcmdPrms, GetIntAcceptsOnlyASignedDecimalInteger)
{
    struct Case { std::string text; std::optional<int32_t> value; };
    // Values one past either end of the 32-bit range are refused, not wrapped or clamped. Spaces,
    // a second sign and a decimal point are refused too.
    const Case cases[] = {
        {"+12", 12}, {"-7", -7}, {"0", 0}, {"01", 1}, {"-0", 0},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN},
        {std::string("12\0zz", 5), 12}, // read up to the NUL
        {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"12a", std::nullopt},
        {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+-1", std::nullopt}, {"1.0", std::nullopt},
        {"2147483648", std::nullopt}, {"-2147483649", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        TcmdPrms prms;
        prms["N"] = bytesOf(c.text);
        const auto value = prms.getInt("N");
        // getInt gives null for text that is not a number, so the result is turned into an
        // optional to compare values and not pointers.
        EXPECT_EQ(value ? std::optional<int32_t>(*value) : std::nullopt, c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(TcmdPrms().getInt("N"), nullptr);
    EXPECT_EQ(TcmdPrms().getString("N"), nullptr);
}

TEST(TcmdPrms, StatusValuesAreTwoFourDigitFields)
{
    // Either values is set and subcode goes unused, or values is unset and subcode names the
    // fault.
    struct Case { std::optional<std::string> status; std::optional<StatusValues> values; int32_t subcode; };
    // Subcode 1 is a missing STATUS, 2 a text that is not nine characters up to its first NUL, 3 a
    // bad first field and 4 a bad second one. "+002" is refused although getInt accepts a sign,
    // because a field must be four digits.
    const Case cases[] = {
        {"0002-0000", StatusValues{2, 0}, 0},
        {"0002-1000", StatusValues{2, 1000}, 0},
        {"0012-0345", StatusValues{12, 345}, 0},
        {"9999x9999", StatusValues{9999, 9999}, 0}, // the separator is not examined
        {std::string("0002-0000\0junk", 14), StatusValues{2, 0}, 0},
        {std::nullopt, std::nullopt, 1},
        {"0002-000", std::nullopt, 2},
        {"0002-00000", std::nullopt, 2},
        {std::string("0002\0-0000", 10), std::nullopt, 2},
        {"00a2-0000", std::nullopt, 3},
        {"+002-0000", std::nullopt, 3},
        {"0002-00b0", std::nullopt, 4},
        {"0002- 000", std::nullopt, 4},
    };
    for (const auto& c : cases) {
        TcmdPrms prms;
        if (c.status) prms["STATUS"] = bytesOf(*c.status);
        const std::string label = c.status.value_or("(absent)");
        try {
            const StatusValues v = prms.getStatusValues(errorFactoryFor(4));
            // If a faulty STATUS were accepted, this comparison with an unset optional would fail,
            // so a missing exception is noticed as well.
            EXPECT_EQ(std::optional<StatusValues>(v), c.values) << label;
        } catch (const ComLibException& e) {
            EXPECT_FALSE(c.values) << label;
            EXPECT_EQ(e.m_code, 4) << label;
            EXPECT_EQ(e.m_subcode, c.subcode) << label;
        }
    }
}
