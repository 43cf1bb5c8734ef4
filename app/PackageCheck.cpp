/*
 * Turns the trust decision on a package folder into a PackageCheck, and that result into what the
 * run records and the user reads. checkPackage loads the keys and has the folder verified against
 * them; controlFileRefusal builds the same kind of result without verifying anything. The other
 * functions only read a finished result or the PackageTrust drawn from it, so they touch no files.
 */
#include "app/PackageCheck.h"

#include "app/StringTable.h"
#include "app/TextFill.h"
#include "platform/Text.h"

#include <system_error>

PackageCheck checkPackage(const std::filesystem::path& folder, const HeldPackageFiles& held,
                          const std::optional<std::filesystem::path>& keyFolder)
{
    PackageCheck check;
    check.checked = true;
    std::error_code ec;
    // With the error_code overload, a path that is missing or cannot be examined counts as no
    // folder instead of throwing, and the run is refused before keys are loaded.
    if (keyFolder && !std::filesystem::is_directory(*keyFolder, ec)) {
        check.unusableKeyFolder = *keyFolder;
        check.verdict.refusal = vlxtrust::Refusal::KeysUnusable;
        check.verdict.message = "the trusted-key folder " + keyFolder->string() + " is not a folder";
        check.reason = vlxtrust::refusalCode(check.verdict.refusal);
        check.message = check.verdict.message;
        return check;
    }
    // A named folder replaces the default folders; it is not added to them.
    check.keys = vlxtrust::loadTrustedKeys(keyFolder ? std::vector<std::filesystem::path>{*keyFolder}
                                                     : vlxtrust::defaultTrustedKeyFolders());
    // The folder's files are hashed only once the signature is known to be good.
    check.verdict = vlxtrust::verifyPackage(openPackageFolder(folder, held), check.keys);
    check.accepted = check.verdict.accepted;
    check.reason = vlxtrust::refusalCode(check.verdict.refusal);
    check.message = check.verdict.message;
    return check;
}

// `accepted` keeps its initial false, so the result reads as a refusal everywhere.
PackageCheck controlFileRefusal(const std::string& why)
{
    PackageCheck check;
    check.checked = true;
    check.verdict.refusal = vlxtrust::Refusal::ControlFileUnusable;
    check.verdict.message = "the control file cannot be used: " + why;
    check.reason = vlxtrust::refusalCode(check.verdict.refusal);
    check.message = check.verdict.message;
    return check;
}

PackageTrust packageTrustOf(const PackageCheck& check)
{
    PackageTrust trust;
    trust.checked = check.checked;
    // A refused package leaves here with `checked` set but no signer, even if its verdict names a
    // key.
    if (!check.accepted || !check.verdict.signedPackage) return trust;
    trust.signedPackage = true;
    trust.signerKeyId = check.verdict.signerKeyId;
    trust.signerComment = check.verdict.trustedComment;
    return trust;
}

std::u16string packageRefusalText(const PackageCheck& check)
{
    // Tested before the switch because this case shares KeysUnusable with the one below, which
    // takes its path from the loaded keys instead.
    if (check.unusableKeyFolder)
        return FillTextTemplate(LoadString(StringId::TrustedKeysUnusable), vlx::fromUtf8(check.unusableKeyFolder->string()));
    switch (check.verdict.refusal) {
    case vlxtrust::Refusal::SignatureMissing: return LoadString(StringId::PackageSignatureMissing);
    case vlxtrust::Refusal::KeyUntrusted: return LoadString(StringId::PackageKeyUntrusted);
    case vlxtrust::Refusal::ManifestUnsafeName: return LoadString(StringId::PackageUnsafeName);
    case vlxtrust::Refusal::ControlFileUnusable: return LoadString(StringId::ControlFileUnusable);
    case vlxtrust::Refusal::KeysUnusable:
        return FillTextTemplate(LoadString(StringId::TrustedKeysUntrustworthy),
                                vlx::fromUtf8(check.keys.unusable ? check.keys.unusable->path.string() : std::string()));
    case vlxtrust::Refusal::ManifestMismatch: {
        // The first file that is not as listed names the problem.
        for (const auto& file : check.verdict.files)
            if (file.state != vlxtrust::FileState::Matches)
                return FillTextTemplate(LoadString(StringId::PackageFileMismatch), vlx::fromUtf8(file.name));
        // Reached when no listed file differs, or none is listed: the manifest itself is named.
        return FillTextTemplate(LoadString(StringId::PackageFileMismatch), u"SHA256SUMS");
    }
    case vlxtrust::Refusal::SignatureInvalid:
    case vlxtrust::Refusal::None: break;
    }
    // Also the answer for an accepted check, so call this for refusals only.
    return LoadString(StringId::PackageSignatureInvalid);
}

std::u16string packageSignerText(const PackageTrust& trust)
{
    if (!trust.signedPackage) return LoadString(StringId::PackageNotSigned);
    // Comment "release 5" with key ID "0123456789ABCDEF" gives "release 5 (0123456789ABCDEF)".
    const std::string signer = trust.signerComment.empty() ? trust.signerKeyId
                                                           : trust.signerComment + " (" + trust.signerKeyId + ")";
    return FillTextTemplate(LoadString(StringId::PackageSignedBy), vlx::fromUtf8(signer));
}
