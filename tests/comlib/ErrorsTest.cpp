/*
 * Pins down the codes, texts and copy behaviour of the library's error types. ComLibException
 * holds a main code and a subcode. ExecResult builds on it with a message and a list of details,
 * and stores its kind as the main code too, so a handler for the base class can still tell results
 * apart.
 */
#include "comlib/ArgException.h"
#include "comlib/ComLibException.h"
#include "comlib/ErrorFactory.h"
#include "comlib/ExecResult.h"

#include <gtest/gtest.h>

using namespace halvik::com;

// Only the subcode is left out when zero; a zero main code is still printed, as in "(0,-7)".
TEST(ComLibException, TextLeavesOutAZeroSubcode)
{
    struct Case { int32_t code, subcode; const char* text; };
    const Case cases[] = {
        {2, 0, "ComLibException (2)"},
        {1, 5, "ComLibException (1,5)"},
        {-4, 3, "ComLibException (-4,3)"},
        {0, -7, "ComLibException (0,-7)"},
        {32, 1000, "ComLibException (32,1000)"},
    };
    for (const auto& c : cases) {
        const ComLibException e(c.code, c.subcode);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.m_code, c.code);
        EXPECT_EQ(e.m_subcode, c.subcode);
    }
}

TEST(ComLibException, DescribeNamesBothCodes)
{
    EXPECT_EQ(ComLibException(3, 0).describe(), "ComLibException m_code=3 m_subcode=0");
    EXPECT_EQ(ComLibException(-1, 12).describe(), "ComLibException m_code=-1 m_subcode=12");
    // A result keeps the base describe.
    EXPECT_EQ(ExecResult::timeout().describe(), "ComLibException m_code=3 m_subcode=0");
}

TEST(ComLibException, FactoryFixesTheMainCode)
{
    // The main code is bound once and the later call supplies the subcode, so 2 and then 7 give
    // (2,7).
    const ErrorFactory factory = errorFactoryFor(2);
    const ComLibException e = factory(7);
    EXPECT_EQ(e.m_code, 2);
    EXPECT_EQ(e.m_subcode, 7);
    EXPECT_STREQ(e.what(), "ComLibException (2,7)");
}

TEST(ExecResult, PredefinedResults)
{
    // Success and not-open both have an empty text, so callers must tell them apart by m_result
    // and not by what().
    struct Case { ExecResult result; int32_t kind; const char* text; };
    const Case cases[] = {
        {ExecResult::success(), 0, ""},
        {ExecResult::notOpen(), 1, ""},
        {ExecResult::timeout(), 3, "timeout"},
        {ExecResult::cancelled(), 4, "cancel"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result.m_result, c.kind);
        EXPECT_EQ(c.result.m_code, c.kind);
        EXPECT_EQ(c.result.m_subcode, 0);
        EXPECT_STREQ(c.result.what(), c.text);
        EXPECT_EQ(c.result.m_message, c.text);
        EXPECT_TRUE(c.result.m_details.empty());
    }
}

TEST(ExecResult, ZeroDetailsAreDropped)
{
    // Dropping zeros also drops the position: (0, 9999) and (9999, 0) give the same list, so a
    // single entry does not tell which argument it came from.
    struct Case { int32_t d1, d2; std::vector<int32_t> details; };
    const Case cases[] = {
        {0, 0, {}},
        {0, 9999, {9999}},
        {9999, 0, {9999}},
        {1025, 102, {1025, 102}},
        {-3, 0, {-3}},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecResult(5, "x", c.d1, c.d2).m_details, c.details) << c.d1 << "," << c.d2;
}

TEST(ExecResult, CopiesAndMovesKeepEverything)
{
    ExecResult original(5, "HvVLX730_SendComm : SEND_ERR(-25)", 1025, 102);
    const ExecResult copy = original;
    ExecResult moved = std::move(original);
    // The cast gives both pointers the same type, which the braced list needs. The moved-from
    // object is not looked at.
    for (const ExecResult* r : {&copy, static_cast<const ExecResult*>(&moved)}) {
        EXPECT_EQ(r->m_result, 5);
        EXPECT_EQ(r->m_details, (std::vector<int32_t>{1025, 102}));
        EXPECT_EQ(r->m_message, "HvVLX730_SendComm : SEND_ERR(-25)");
        EXPECT_STREQ(r->what(), "HvVLX730_SendComm : SEND_ERR(-25)");
    }
    // Caught as the base class, a result still reports its kind as the code.
    try {
        // The handler takes a reference to the base, so the code it reads is the one that
        // ExecResult set.
        throw copy;
    } catch (const ComLibException& e) {
        EXPECT_EQ(e.m_code, 5);
    }
}

TEST(ArgException, CarriesItsText)
{
    EXPECT_STREQ(ArgException("bad serial").what(), "bad serial");
}
