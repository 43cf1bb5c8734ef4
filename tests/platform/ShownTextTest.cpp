// Outside text as it may be shown: a table of what a hostile unit, control file or server
// could send, each with what reaches the screen; and the texts that must pass unchanged.
#include "platform/ShownText.h"
#include "platform/Text.h"

#include <gtest/gtest.h>

namespace {

// True when no byte of `shown` is a control character or DEL, none is a UTF-8 C1 control
// or bidi control, and the whole is valid UTF-8: nothing left that a terminal acts on.
bool inert(const std::string& shown)
{
    if (vlx::toUtf8(vlx::fromUtf8(shown)) != shown) return false;
    for (const char32_t c : vlx::fromUtf8(shown))
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
            (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029)
            return false;
    return true;
}

TEST(ShownText, HostileTextsBecomeReadableEscapes)
{
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text, shown;
    };
    const Case cases[] = {
        {"OSC title ended by BEL, then a clear", "1.10\x1b]0;owned\x07\x1b[2J", "1.10\\x1b]0;owned\\x07\\x1b[2J"},
        {"OSC title ended by ST", "\x1b]2;t\x1b\\v", "\\x1b]2;t\\x1b\\v"},
        {"CSI clear and cursor home", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
        {"CR overwriting the line", "1.00\rOK    ", "1.00\\x0dOK    "},
        {"newline splitting a listing", "1.00\nfake line", "1.00\\x0afake line"},
        {"tab and DEL", "a\tb\x7f", "a\\x09b\\x7f"},
        {"NUL inside", "a\0b"s, "a\\x00b"},
        {"C1 CSI as UTF-8 (U+009B)", "\xc2\x9b" "2J", "\\u009b2J"},
        {"C1 NEL and APC", "\xc2\x85\xc2\x9f", "\\u0085\\u009f"},
        {"raw C1 CSI byte (not UTF-8)", "\x9b" "2J", "\\x9b2J"},
        {"invalid bytes", "1.\xff\xfe", "1.\\xff\\xfe"},
        {"cut multi-byte sequence", "v\xe3\x82", "v\\xe3\\x82"},
        {"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"bidi override reorders the line", "abc\xe2\x80\xae" "fed", "abc\\u202efed"},
        {"bidi isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
        {"line separator", "a\xe2\x80\xa8" "b", "a\\u2028b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = vlx::shownText(c.text);
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(inert(shown));
        EXPECT_EQ(vlx::shownText(shown), shown) << "shown twice, a text is escaped once";
        // The core's UTF-16 texts are shown by the same rule (bytes that are not UTF-8 are
        // U+FFFD by then, as every text read from outside is).
        const std::u16string read = vlx::fromUtf8(c.text);
        EXPECT_EQ(vlx::toUtf8(vlx::shownText(read)), vlx::shownText(vlx::toUtf8(read)));
    }
}

TEST(ShownText, OrdinaryTextsPassUnchanged)
{
    for (const std::string text : {"", "1.10", "VLX730NA ファームウェアアップデート", "ユニット 00012AB3: 成功 (status 0)",
                                   "C:\\path\\with\\backslashes", "emoji \xf0\x9f\x98\x80", "café – “quoted”",
                                   "\xe2\x80\x8f" /* RLM: a mark, not an override */}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vlx::shownText(text), text);
        EXPECT_EQ(vlx::shownText(vlx::fromUtf8(text)), vlx::fromUtf8(text));
    }
}

TEST(ShownText, Utf16TextsOfTheCore)
{
    // A control file is read byte for byte, so its bytes 0x80..0x9F arrive as C1 controls.
    EXPECT_EQ(vlx::shownText(vlx::fromBytes("\x1b[2J\x9b" "1m\xe9")), u"\\x1b[2J\\u009b1m\u00e9");
    // A lone surrogate is no character; a pair is one.
    EXPECT_EQ(vlx::shownText(std::u16string(u"a\xD800" "b")), u"a\\ud800b");
    EXPECT_EQ(vlx::shownText(std::u16string(u"\xDC00")), u"\\udc00");
    EXPECT_EQ(vlx::shownText(std::u16string(u"\U0001F600")), u"\U0001F600");
}

TEST(ShownText, LongTextsAreKeptWhole)
{
    // Nothing is cut: a reader sees all of it, each control character four characters long.
    const std::string text = std::string(100'000, '\x1b') + "end";
    const std::string shown = vlx::shownText(text);
    EXPECT_EQ(shown.size(), 400'003u);
    EXPECT_TRUE(shown.ends_with("\\x1b\\x1bend"));
    EXPECT_EQ(vlx::shownText(std::string(100'000, 'v')), std::string(100'000, 'v'));
}

} // namespace
