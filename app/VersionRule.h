#pragma once
// Which firmware versions a run may send: never one older than the station's minimum, and
// never one older than what the unit runs unless the user asked for that downgrade.
#include <optional>
#include <string>

struct VersionPolicy {
    std::string minimumVersion;   // the oldest package version the station sends; empty: any
    bool allowDowngrade = false;  // a package older than the unit's firmware may be sent
    std::string requestedBy;      // who allowed it (the login user), kept with the run's record
};

// What the version check before the wait request came to.
struct VersionCheck {
    bool asked = false;                       // the unit was asked for its version
    std::optional<std::string> unitVersion;   // what it answered; nothing: not asked, or silent
    // "upgrade", "same", "downgrade", "unit-silent" or "below-minimum-version"; empty when
    // no check was made (an unsigned package and no minimum).
    std::string verdict;
    std::optional<std::string> refusal;       // "downgrade" or "below-minimum-version": nothing was sent
    std::string downgradeAllowedBy;           // a downgrade went ahead, allowed by this user
};

// The unit is asked for its version only for a signed package or with a minimum set: an
// unsigned package without a policy sends exactly what it always sent.
bool versionCheckWanted(bool signedPackage, const VersionPolicy& policy);

// The package version below the policy's minimum: refused whatever else is allowed.
bool belowMinimumVersion(const std::string& packageVersion, const VersionPolicy& policy);

// The verdict on sending `packageVersion` to a unit that runs `unitVersion` (nothing: it
// did not say). A package below the minimum is refused as not asked, whatever the unit runs.
VersionCheck judgeUnitVersion(const std::string& packageVersion, const std::optional<std::string>& unitVersion,
                              const VersionPolicy& policy);
