/*
 * Checks conversion between UTF-8 and UTF-16, bytes widened to code units, and printf-style
 * templates around Japanese text. Broken input turns into U+FFFD and the conversion goes on behind
 * it.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(Text, Utf8RoundTripAndInvalidBytes)
{
    EXPECT_EQ(vlx::fromUtf8("アップデート"), u"アップデート");
    EXPECT_EQ(vlx::toUtf8(u"再起動しています。"), "再起動しています。");
    // The literal is split because the b would otherwise count as another hex digit of \xFF.
    EXPECT_EQ(vlx::fromUtf8("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(vlx::fromUtf8("\xE3\x82"), u"\uFFFD");        // cut multi-byte sequence
    EXPECT_EQ(vlx::fromUtf8("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(vlx::toUtf8(u"\xD800x"), "\xEF\xBF\xBDx");     // lone surrogate
}

TEST(Text, BytesMapOneToOne)
{
    EXPECT_EQ(vlx::fromBytes("\xEF\xBB\xBF#"), std::u16string({0xEF, 0xBB, 0xBF, u'#'}));
}

TEST(Text, FormatsJapaneseTemplates)
{
    EXPECT_EQ(vlx::formatText(u"アップデート失敗(code=%d)", -11), u"アップデート失敗(code=-11)");
    EXPECT_EQ(vlx::formatNarrow("Connect_Port = %d", 3), "Connect_Port = 3");
}
