#include "platform/UtcTime.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(UtcTime, MillisecondsAndTheirTextGoBothWays)
{
    const std::pair<int64_t, const char*> cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'797'402'615'250, "2026-12-16T06:30:15.250Z"},
        {1'835'481'599'999, "2028-02-29T23:59:59.999Z"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(vlx::formatUtcMs(ms), text);
        EXPECT_EQ(vlx::parseUtcMs(text), ms) << text;
        EXPECT_TRUE(vlx::isUtcTime(text));
    }
}

TEST(UtcTime, OnlyTheOneFormIsRead)
{
    for (const char* text : {"", "2026-12-16T06:30:15Z", "2026-12-16T06:30:15.25Z", "2026-12-16T06:30:15.250",
                             "2026-12-16 06:30:15.250Z", "2026-12-16T06:30:15.250z", "2026-12-16T06:3x:15.250Z",
                             "2026-12-16T06:30:15.250Z ", "2026-13-16T06:30:15.250Z", "2026-12-00T06:30:15.250Z",
                             "2026-12-16T24:00:00.000Z", "2026-12-16T06:60:00.000Z"}) {
        EXPECT_FALSE(vlx::parseUtcMs(text).has_value()) << text;
    }
    EXPECT_FALSE(vlx::isUtcTime("2026-12-16 06:30:15.250Z"));
    EXPECT_TRUE(vlx::isUtcTime("2026-13-16T06:30:15.250Z")) << "the shape alone; the values are parseUtcMs's";
}

TEST(UtcTime, DatesAndTimesAsPeopleWriteThemBecomeTheOneForm)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"2026-12-16", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16Z", "2026-12-16T00:00:00.000Z"},
        {"2026-12-16 06:30", "2026-12-16T06:30:00.000Z"},
        {"2026-12-16T06:30:15.250Z", "2026-12-16T06:30:15.250Z"},
        {"2026-12-16T23:59:60", "2026-12-16T23:59:60.000Z"},
        {"2026-12-16T06", std::nullopt},
        {"2026-12-16T06:30:15.2500", std::nullopt},
        {"2026-12-16X06:30", std::nullopt},
        {"2026-00-16", std::nullopt},
        {"2026-12-32", std::nullopt},
        {"2026/12/16", std::nullopt},
        {"2026-12", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(vlx::normaliseUtcTime(text), expected) << text;
}

} // namespace
