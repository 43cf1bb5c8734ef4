/*
 * Tests how a Tcmd is written to JSON and loaded back, along with the helpers valueToBytes and
 * findMember. Send and receive parameters travel as byte arrays under "sprms" and "rprms", and the
 * status is rebuilt from the STATUS receive parameter. fromJson merges into what the command
 * already holds and reports faults as a return code. Negative codes concern the document, the
 * command name or STATUS, while positive ones match the codes that valueToBytes throws.
 */
#include "comlib/JsonBinding.h"
#include "comlib/Tcmd.h"
#include "tests/comlib/FakeVLX730Channel.h"

#include <gtest/gtest.h>

#include <string>

using namespace halvik::com;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

picojson::value parse(const std::string& text)
{
    picojson::value v;
    const std::string err = picojson::parse(v, text);
    // An empty error text means success. EXPECT lets the test continue after a parse error, so the
    // failure shows up here and perhaps again in the caller.
    EXPECT_TRUE(err.empty()) << err;
    return v;
}

} // namespace

TEST(TcmdJson, ToJsonWritesNameAndByteArrays)
{
    Tcmd cmd("RCURP");
    EXPECT_EQ(cmd.toJson().serialize(), R"({"cmd":"RCURP","rprms":{},"sprms":{}})");
    // picojson keeps object members in a sorted map, so E is written before P although P is stored
    // first. An empty value appears as [] and is not dropped.
    cmd.m_sprms["P"] = Bytes{0x00, 0xFF};
    cmd.m_sprms["E"] = {};
    EXPECT_EQ(cmd.toJson().serialize(), R"({"cmd":"RCURP","rprms":{},"sprms":{"E":[],"P":[0,255]}})");
}

TEST(TcmdJson, RoundTripRestoresParametersAndStatus)
{
    Tcmd original("RNSRV");
    original.m_sprms["P"] = Bytes{0x00, 0xFF, 0x80};
    original.parseFrame(Icmd::State::Start,
                        replyFrame("RNSRV", {{"STATUS", "0002-0000"}, {"BIN", std::string("\0\x01\xFE", 3)}}));

    Tcmd copy("RNSRV");
    EXPECT_EQ(copy.fromJson(original.toJson()), 0);
    EXPECT_EQ(copy.m_sprms, original.m_sprms);
    EXPECT_EQ(copy.m_rprms, original.m_rprms);
    EXPECT_EQ(copy.m_status, StatusValues(2, 0));

    // Loading it back into the command itself changes nothing.
    EXPECT_EQ(original.fromJson(original.toJson()), 0);
    EXPECT_EQ(original.m_sprms, copy.m_sprms);
}

// A bare number becomes its decimal text, so 7 gives the character '7' (0x37), whereas an array
// element is taken as the byte value itself.
TEST(JsonBinding, ValueToBytesReadsStringsWholeNumbersAndByteArrays)
{
    struct Case { const char* json; Bytes bytes; };
    const Case cases[] = {
        {R"("ab")", bytesOf("ab")},
        {R"("a\u0000b")", Bytes{'a', 0, 'b'}},
        {"7", bytesOf("7")},
        {"-5", bytesOf("-5")},
        {"0", bytesOf("0")},
        {"-0.0", bytesOf("0")},
        {"1200", bytesOf("1200")},
        {"2147483647", bytesOf("2147483647")},
        {"-2147483648", bytesOf("-2147483648")},
        {"10000000000", bytesOf("10000000000")}, // beyond 32 bits: all digits kept
        {"[]", {}},
        {"[0,255,7]", Bytes{0, 255, 7}},
        {"[1.0]", Bytes{1}},
    };
    for (const auto& c : cases) EXPECT_EQ(valueToBytes(parse(c.json)), c.bytes) << c.json;
}

// The subcode is the index of the first bad element, and 0 for a value that isn't an array. An
// element is tested for being a number (30), then whole (31), then in byte range (32). In
// [0,1,-0.5,300] the fault is therefore 31 at index 2, and 300 is never reached.
TEST(JsonBinding, ValueToBytesFaultsNameTheFirstBadElement)
{
    struct Case { const char* json; int32_t code; int32_t subcode; };
    const Case cases[] = {
        {"2.5", 20, 0},
        {"-0.5", 20, 0},
        {R"([1,"x"])", 30, 1},
        {R"([1,[2]])", 30, 1},
        {"[1,2.5]", 31, 1},
        {"[256]", 32, 0},
        {"[-1]", 32, 0},
        {"[0,1,-0.5,300]", 31, 2},
        {R"([300,"x"])", 32, 0},
        {"true", 40, 0},
        {"false", 40, 0},
        {"null", 40, 0},
        {"{}", 40, 0},
    };
    for (const auto& c : cases) {
        try {
            valueToBytes(parse(c.json));
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.json << ": accepted";
        } catch (const ComLibException& e) {
            EXPECT_EQ(e.m_code, c.code) << c.json;
            EXPECT_EQ(e.m_subcode, c.subcode) << c.json;
        }
    }
}

TEST(JsonBinding, FindMemberFollowsDottedPaths)
{
    const picojson::value v = parse(R"({"a":{"b":{"c":1}},"s":"x","d.e":2})");
    // ASSERT rather than EXPECT, because the next line dereferences the result.
    ASSERT_NE(findMember(v, "a.b.c"), nullptr);
    EXPECT_EQ(findMember(v, "a.b.c")->get<double>(), 1.0);
    EXPECT_TRUE(findMember(v, "a.b")->is<picojson::object>());
    EXPECT_EQ(findMember(v, "a.x"), nullptr);
    EXPECT_EQ(findMember(v, "s.b"), nullptr);   // through a non-object
    EXPECT_EQ(findMember(v, "d.e"), nullptr);   // a dot always separates
    EXPECT_EQ(findMember(parse("[1]"), "a"), nullptr);
}

TEST(TcmdJson, FromJsonReturnsTheFaultCode)
{
    // Here -1 means the document is not an object, -2 that "cmd" is not a string, -3 that it names
    // another command, and -4 that STATUS is malformed. A missing "cmd" is accepted, and a
    // parameter section that is not an object is skipped without an error.
    struct Case { const char* json; int32_t code; };
    const Case cases[] = {
        {"[]", -1},
        {R"("RCURP")", -1},
        {"null", -1},
        {R"({"cmd":5})", -2},
        {R"({"cmd":"RWARP","sprms":{"A":[1]}})", -3},
        {R"({"cmd":"RCURPX"})", -3},
        {R"({"sprms":{"A":2.5}})", 20},
        {R"({"sprms":{"A":[1,"x"]}})", 30},
        {R"({"rprms":{"A":[1,2.5]}})", 31},
        {R"({"rprms":{"A":[256]}})", 32},
        {R"({"sprms":{"A":true}})", 40},
        {R"({"sprms":{"A":{}}})", 40},
        {R"({"rprms":{"STATUS":"0002-000"}})", -4},
        {R"({"rprms":{"STATUS":"00x2-0000"}})", -4},
        {R"({"sprms":[1,2],"rprms":"x"})", 0},
        {R"({"cmd":"RCURP"})", 0},
        {"{}", 0},
    };
    for (const auto& c : cases) {
        Tcmd cmd("RCURP");
        EXPECT_EQ(cmd.fromJson(parse(c.json)), c.code) << c.json;
        // The command keeps its own name whatever the JSON says.
        EXPECT_EQ(cmd.getCmdName(), "RCURP") << c.json;
    }
}

TEST(TcmdJson, FromJsonMergesAndKeepsWhatWasStoredBeforeAFault)
{
    Tcmd cmd("RCURP");
    cmd.m_sprms["X"] = bytesOf("x");
    cmd.m_sprms["Y"] = bytesOf("y");
    // X is absent from the JSON and survives, Y is replaced and Z is added, which makes three. The
    // array [90] is the single byte 'Z'.
    EXPECT_EQ(cmd.fromJson(parse(R"({"sprms":{"Y":"new","Z":[90]}})")), 0);
    EXPECT_EQ(cmd.m_sprms.size(), 3u);
    EXPECT_EQ(cmd.m_sprms["Y"], bytesOf("new"));
    EXPECT_EQ(cmd.m_sprms["Z"], bytesOf("Z"));

    // Members load in name order: A before the faulty B, C never.
    Tcmd partial("RCURP");
    EXPECT_EQ(partial.fromJson(parse(R"({"sprms":{"C":[3],"B":null,"A":[1]}})")), 40);
    EXPECT_EQ(partial.m_sprms.size(), 1u);
    EXPECT_EQ(partial.m_sprms.count("A"), 1u);

    // A name mismatch changes nothing at all.
    Tcmd other("RCURP");
    // Differs from the incoming 0002-0000, so a status taken over by mistake would show.
    other.m_status = {1, 1};
    EXPECT_EQ(other.fromJson(parse(R"({"cmd":"RWARP","sprms":{"A":[1]},"rprms":{"STATUS":"0002-0000"}})")), -3);
    EXPECT_TRUE(other.m_sprms.empty());
    EXPECT_TRUE(other.m_rprms.empty());
    EXPECT_EQ(other.m_status, StatusValues(1, 1));
}

TEST(TcmdJson, FromJsonReadsStatusFromTheReceiveParameters)
{
    Tcmd cmd("RSUCP");
    EXPECT_EQ(cmd.fromJson(parse(R"({"rprms":{"STATUS":"0002-0000"}})")), 0);
    EXPECT_EQ(cmd.m_status, StatusValues(2, 0));

    // A malformed STATUS fails after both sets were filled; the status stays as it was.
    EXPECT_EQ(cmd.fromJson(parse(R"({"sprms":{"S":[1]},"rprms":{"STATUS":"0002-000","R":[2]}})")), -4);
    EXPECT_EQ(cmd.m_sprms.count("S"), 1u);
    EXPECT_EQ(cmd.m_rprms.count("R"), 1u);
    EXPECT_EQ(cmd.m_status, StatusValues(2, 0));

    // A STATUS stored earlier is read again even when the JSON does not carry one.
    Tcmd earlier("RSUCP");
    // Leading zeros don't make the fields octal: they read as 12 and 345.
    earlier.m_rprms["STATUS"] = bytesOf("0012-0345");
    EXPECT_EQ(earlier.fromJson(parse("{}")), 0);
    EXPECT_EQ(earlier.m_status, StatusValues(12, 345));
}
