/*
 * Checks the hex conversions in both directions, bytes to digit pairs and text back to bytes, and
 * ends with a round trip that ties the two together.
 */
#include "platform/Hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vlx::HexCase;

TEST(Hex, BytesBecomeTwoDigitsEachInTheCaseAsked)
{
    const std::vector<uint8_t> bytes = {0x00, 0x0f, 0x5a, 0xa5, 0xff};
    EXPECT_EQ(vlx::hexOf(bytes), "000f5aa5ff");
    EXPECT_EQ(vlx::hexOf(bytes, HexCase::Upper), "000F5AA5FF");
    // As a signed char 0xfe is negative; it must still give two digits, without sign extension.
    EXPECT_EQ(vlx::hexOf(std::string("\x01\xfe", 2)), "01fe");
    EXPECT_EQ(vlx::hexOf(std::vector<uint8_t>{}), "");
    EXPECT_EQ(vlx::hexDigit(0x1c), 'c') << "only the low four bits count";
    EXPECT_EQ(vlx::hexDigit(0x1c, HexCase::Upper), 'C');
}

TEST(Hex, DigitValues)
{
    // The refused ASCII characters sit right beside the accepted ranges, such as '/' and ':'
    // around '0' to '9', so a bound off by one shows.
    const std::pair<char32_t, int> cases[] = {
        {U'0', 0},  {U'9', 9},  {U'a', 10}, {U'f', 15}, {U'A', 10}, {U'F', 15},
        {U'/', -1}, {U':', -1}, {U'@', -1}, {U'G', -1}, {U'`', -1}, {U'g', -1},
        {U'\0', -1}, {U'\uff10', -1},   // a full-width zero is no digit
    };
    for (const auto& [c, value] : cases) EXPECT_EQ(vlx::hexValue(c), value) << static_cast<uint32_t>(c);
}

TEST(Hex, TextBecomesBytesOnlyWhenItIsPairsOfDigits)
{
    // Empty text is valid and gives empty bytes; nullopt marks a refusal.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"", std::string()},
        {"00ff5A", std::string("\x00\xff\x5a", 3)},
        {"0", std::nullopt},
        {"0g", std::nullopt},
        {"0 ", std::nullopt},
        {"\\x00", std::nullopt},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(vlx::bytesOfHex(text), bytes) << text;
    const std::string all = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    EXPECT_EQ(vlx::bytesOfHex(vlx::hexOf(all, HexCase::Upper)), all);
}

} // namespace
