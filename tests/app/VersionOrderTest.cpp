// The order of firmware versions, and the version rule built on it.
#include "app/VersionOrder.h"
#include "app/VersionRule.h"

#include <gtest/gtest.h>

namespace {

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(VersionOrder, PartByPartNumericallyWhereBothAreNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        int order;   // -1: a is older, 0: the same, 1: a is newer
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},           // numbers, not text
        {"1.9", "1.10", -1},
        {"1.00", "1.00", 0},
        {"1.00", "1.0", 0},           // leading zeros do not count
        {"1.0", "1.0.0", 0},          // missing parts count as zero
        {"1.0", "1.0.1", -1},
        {"2", "1.99.99", 1},
        {"0.90", "1.00", -1},
        {"1.2b", "1.2a", 1},          // a part that is no number compares as text
        {"1.10a", "1.9", -1},         // ... also against a number ("1" < "9")
        {"1.0.beta", "1.0", 1},
        {"18446744073709551616.1", "18446744073709551615.9", 1},   // no overflow
        {" 1.10 ", "1.10", 0},        // spaces around it are no part of it
        {"", "", 0},
        {"", "0", 0},
        {"", "1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(compareFirmwareVersions(c.a, c.b)), c.order);
        EXPECT_EQ(sign(compareFirmwareVersions(c.b, c.a)), -c.order);
    }
}

TEST(VersionRule, TheMinimumOutranksTheUnitAndTheUsersPermission)
{
    VersionPolicy policy;
    policy.minimumVersion = "1.5";
    policy.allowDowngrade = true;
    policy.requestedBy = "operator";
    EXPECT_TRUE(versionCheckWanted(false, policy));
    EXPECT_FALSE(versionCheckWanted(false, VersionPolicy{}));
    EXPECT_TRUE(versionCheckWanted(true, VersionPolicy{}));

    const VersionCheck below = judgeUnitVersion("1.4", std::string("1.0"), policy);
    EXPECT_EQ(below.refusal, "below-minimum-version");
    EXPECT_FALSE(below.asked);
    EXPECT_FALSE(below.unitVersion);

    const VersionCheck allowed = judgeUnitVersion("1.10", std::string("1.20"), policy);
    EXPECT_FALSE(allowed.refusal);
    EXPECT_EQ(allowed.verdict, "downgrade");
    EXPECT_EQ(allowed.downgradeAllowedBy, "operator");

    policy.allowDowngrade = false;
    EXPECT_EQ(judgeUnitVersion("1.10", std::string("1.20"), policy).refusal, "downgrade");
    const VersionCheck silent = judgeUnitVersion("1.10", std::nullopt, policy);
    EXPECT_FALSE(silent.refusal);
    EXPECT_EQ(silent.verdict, "unit-silent");
}

} // namespace
