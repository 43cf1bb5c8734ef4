/*
 * Checks that serial number text is parsed as bare hex and rewritten in one fixed form.
 */
#include "platform/SerialText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SerialText, UsbSerialNumbersAreOneToEightHexDigits)
{
    // Trailing spaces and newlines after the digits are tolerated, a leading space is not; nine
    // digits are refused rather than cut to 32 bits.
    const std::pair<const char*, std::optional<uint32_t>> cases[] = {
        {"00012AB3", 0x12ab3},   {"12ab3", 0x12ab3},      {"FFFFFFFF", 0xffffffff},
        {"0\n", 0},              {"0A01 \n", 0xa01},      {"", std::nullopt},
        {"\n", std::nullopt},    {"100012AB3", std::nullopt}, {" 12", std::nullopt},
        {"12g4", std::nullopt},  {"-1", std::nullopt},    {"0x12", std::nullopt},
    };
    for (const auto& [text, serial] : cases) EXPECT_EQ(vlx::parseHexSerial(text), serial) << '"' << text << '"';
    // Padded to eight upper-case digits, with the newline dropped.
    EXPECT_EQ(vlx::serialHexOf("12ab3\n"), "00012AB3");
    EXPECT_EQ(vlx::serialHexOf("12ab3x"), std::nullopt);
}

} // namespace
