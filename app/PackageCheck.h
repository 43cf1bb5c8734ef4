#pragma once
// The check of the update package a run sends, made before any port is opened: the
// manifest's signature against the trusted keys, and every listed file against the bytes
// the caller holds. Fail closed: a key folder named by the user that cannot be used refuses
// the package rather than meaning "no key".
#include "app/PackageFolder.h"
#include "app/PackageTrust.h"
#include "trust/PackagePolicy.h"
#include "trust/TrustedKeys.h"

#include <filesystem>
#include <optional>
#include <string>

struct PackageCheck {
    bool checked = false;
    bool accepted = false;
    std::string reason;    // the refusal's code ("signature-missing", ...); empty when accepted
    std::string message;   // one sentence: why refused, or what was accepted
    vlxtrust::PackageVerdict verdict;
    vlxtrust::TrustedKeys keys;
    std::optional<std::filesystem::path> unusableKeyFolder;   // a named folder that is no folder
};

// keyFolder: the one folder of trusted keys; nothing for the default folders.
PackageCheck checkPackage(const std::filesystem::path& folder, const HeldPackageFiles& held,
                          const std::optional<std::filesystem::path>& keyFolder);

// The refusal of a package whose control file is there but cannot be used (no regular file,
// too large, unreadable): `why` names the file and the problem.
PackageCheck controlFileRefusal(const std::string& why);

// Who signed the package, as the run records it.
PackageTrust packageTrustOf(const PackageCheck& check);

// The box shown for a refused package, in the user's language.
std::u16string packageRefusalText(const PackageCheck& check);
// The version box's line on the package: who signed it (the trusted comment, else the key
// ID), or that it is not signed.
std::u16string packageSignerText(const PackageTrust& trust);
