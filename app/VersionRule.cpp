#include "app/VersionRule.h"

#include "app/VersionOrder.h"

bool versionCheckWanted(bool signedPackage, const VersionPolicy& policy)
{
    return signedPackage || !policy.minimumVersion.empty();
}

bool belowMinimumVersion(const std::string& packageVersion, const VersionPolicy& policy)
{
    return !policy.minimumVersion.empty() && compareFirmwareVersions(packageVersion, policy.minimumVersion) < 0;
}

VersionCheck judgeUnitVersion(const std::string& packageVersion, const std::optional<std::string>& unitVersion,
                              const VersionPolicy& policy)
{
    VersionCheck check;
    if (belowMinimumVersion(packageVersion, policy)) {
        // Refused on the package alone: the unit is not asked.
        check.verdict = "below-minimum-version";
        check.refusal = check.verdict;
        return check;
    }
    check.asked = true;
    check.unitVersion = unitVersion;
    if (!unitVersion) {
        // The run goes on: a unit that cannot say its version may need this very update.
        check.verdict = "unit-silent";
        return check;
    }
    const int order = compareFirmwareVersions(packageVersion, *unitVersion);
    if (order > 0) check.verdict = "upgrade";
    else if (order == 0) check.verdict = "same";
    else {
        check.verdict = "downgrade";
        if (policy.allowDowngrade) check.downgradeAllowedBy = policy.requestedBy;
        else check.refusal = "downgrade";
    }
    return check;
}
