/*
 * Decides whether a package is accepted by passing one PackageVerdict through stages, each of
 * which either refuses or lets the next one run. verifyPackage first rejects unusable inputs,
 * then, if keys are in force, needs one valid signature over the manifest's bytes, and only then
 * parses the manifest and compares file digests. That order matters: with keys in force, nothing
 * listed in a manifest is acted on before its signature has verified. Refusals keep the details
 * gathered so far, such as the state of each file.
 */
#include "trust/PackagePolicy.h"

#include "trust/Manifest.h"
#include "trust/SignatureCheck.h"

#include <algorithm>
#include <span>

namespace vlxtrust {
namespace {

// Takes the verdict by value and overwrites only the outcome fields, so the signature count,
// signer and file list recorded earlier still reach the caller.
PackageVerdict refuse(PackageVerdict verdict, Refusal refusal, std::string message)
{
    verdict.accepted = false;
    verdict.signedPackage = false;
    verdict.refusal = refusal;
    verdict.message = std::move(message);
    return verdict;
}

struct SignatureOutcome {
    int valid = 0;
    std::string signerKeyId, trustedComment;
    std::string invalidWhy;     // first reason a signature is invalid
    std::string untrustedKeyId; // first key ID no trusted key has
};

// One valid signature is enough, so a malformed or failing one is noted and skipped instead of
// ending the loop. Only the first reason of each kind is kept.
SignatureOutcome checkSignatures(const std::string& manifest, const std::vector<std::string>& signatures,
                                 const TrustedKeys& trusted)
{
    SignatureOutcome out;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(manifest.data()), manifest.size());
    for (const auto& text : signatures) {
        const auto parsed = parseSignature(text);
        if (!parsed.value) {
            if (out.invalidWhy.empty()) out.invalidWhy = "the signature of SHA256SUMS is malformed: " + parsed.error;
            continue;
        }
        const Signature& sig = *parsed.value;
        const std::string id = keyIdHex(sig.keyId);
        bool known = false, valid = false;
        SignatureCheck worst = SignatureCheck::BadSignature;
        // Several trusted keys may carry the same key ID, so a failed check moves on to the next
        // key with that ID; the first that verifies ends the search.
        for (const auto& key : trusted.keys) {
            if (key.key.keyId != sig.keyId) continue;
            known = true;
            const auto check = checkSignature(sig, key.key, bytes);
            if (check == SignatureCheck::Valid) {
                valid = true;
                break;
            }
            // This result means the manifest's own signature did verify under a key, so it
            // outranks a plain mismatch from another key with the same ID.
            if (check == SignatureCheck::BadTrustedComment) worst = check;
        }
        if (valid) {
            // True for the first valid signature only, which keeps the signer and the trusted
            // comment from the same signature.
            if (out.valid++ == 0) {
                out.signerKeyId = id;
                out.trustedComment = sig.trustedComment;
            }
        } else if (known) {
            if (out.invalidWhy.empty())
                out.invalidWhy = worst == SignatureCheck::BadTrustedComment
                                     ? "the trusted comment of the signature by key " + id + " was altered"
                                     : "the signature by trusted key " + id + " does not match SHA256SUMS";
        } else if (out.untrustedKeyId.empty()) {
            out.untrustedKeyId = id;
        }
    }
    return out;
}

// Compares every listed file with the digests handed in, and checks that the required files
// are listed. Returns the refusal, or None.
Refusal checkFiles(const std::vector<ManifestEntry>& entries, const PackageInput& input, PackageVerdict& verdict)
{
    // Only the first problem becomes the message, but both loops run to the end so that
    // verdict.files covers every listed file and each required one that is not listed.
    std::string firstProblem;
    for (const auto& entry : entries) {
        FileCheck file{entry.name, FileState::Matches};
        ListedDigest digest;
        if (const auto held = input.sha256ByName.find(entry.name); held != input.sha256ByName.end())
            digest.sha256 = held->second;
        else if (input.digestOfFile)
            digest = input.digestOfFile(entry.name);
        else
            digest.missing = true;
        // Unusable needs a reason. A digest result with no hash, no missing flag and no reason
        // falls through to Missing, so it still refuses the package.
        if (!digest.sha256 && !digest.missing && !digest.why.empty()) {
            file.state = FileState::Unusable;
            if (firstProblem.empty()) firstProblem = entry.name + " is listed in SHA256SUMS but cannot be used: " + digest.why;
        } else if (!digest.sha256) {
            file.state = FileState::Missing;
            if (firstProblem.empty()) firstProblem = entry.name + " is listed in SHA256SUMS but missing";
        } else if (*digest.sha256 != entry.sha256) {
            // The comparison is exact text against lower-case digits, so a digest handed in as
            // upper case would land here too.
            file.state = FileState::Differs;
            if (firstProblem.empty()) firstProblem = entry.name + " differs from its digest in SHA256SUMS";
        }
        verdict.files.push_back(file);
    }
    // For example, if only "a" is listed while "a" and "b" are required, "a" keeps its state from
    // the loop above and "b" is added as NotListed.
    for (const auto& name : input.requiredNames) {
        const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
        if (listed) continue;
        verdict.files.push_back({name, FileState::NotListed});
        if (firstProblem.empty()) firstProblem = "SHA256SUMS does not list " + name;
    }
    if (firstProblem.empty()) return Refusal::None;
    verdict.message = firstProblem;
    return Refusal::ManifestMismatch;
}

} // namespace

const char* refusalCode(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None: return "";
    case Refusal::SignatureMissing: return "signature-missing";
    case Refusal::SignatureInvalid: return "signature-invalid";
    case Refusal::KeyUntrusted: return "key-untrusted";
    case Refusal::ManifestMismatch: return "manifest-mismatch";
    case Refusal::ManifestUnsafeName: return "manifest-unsafe-name";
    case Refusal::ControlFileUnusable: return "control-file-unusable";
    case Refusal::KeysUnusable: return "trusted-keys-unusable";
    }
    // Reached only by a value outside the enum; it still reads as a refusal, not as the "" of
    // None.
    return "signature-invalid";
}

const char* fileStateName(FileState state)
{
    switch (state) {
    case FileState::Matches: return "ok";
    case FileState::Differs: return "differs";
    case FileState::Missing: return "missing";
    case FileState::NotListed: return "not-listed";
    case FileState::Unusable: return "unusable";
    }
    return "differs";
}

PackageVerdict verifyPackage(const PackageInput& input, const TrustedKeys& trusted)
{
    PackageVerdict verdict;
    // Must come first: loadTrustedKeys empties the key list when it sets this, and the code below
    // could then take the package for one that needs no signature.
    if (trusted.unusable)
        return refuse(verdict, Refusal::KeysUnusable, "the trusted keys cannot be used: " + trusted.unusable->why);
    if (!input.controlFileProblem.empty())
        return refuse(verdict, Refusal::ControlFileUnusable, "the control file cannot be used: " + input.controlFileProblem);
    if (!input.manifestProblem.empty())
        return refuse(verdict, Refusal::ManifestMismatch, "SHA256SUMS cannot be used: " + input.manifestProblem);
    // A key file that could not be read still means the site asked for signed packages:
    // skipping it must not turn checking off.
    const bool keysTrusted = !trusted.keys.empty() || !trusted.problems.empty();

    // With one malformed key file and no good key, this branch is still taken: a well-formed
    // signature then finds no key and ends as KeyUntrusted.
    if (keysTrusted) {
        if (!input.manifest) return refuse(verdict, Refusal::SignatureMissing, "the package has no SHA256SUMS");
        if (!input.signatureProblem.empty())
            return refuse(verdict, Refusal::SignatureInvalid,
                          "the signature of SHA256SUMS cannot be used: " + input.signatureProblem);
        if (input.signatures.empty())
            return refuse(verdict, Refusal::SignatureMissing, "the package has no signature of SHA256SUMS");
        const auto sigs = checkSignatures(*input.manifest, input.signatures, trusted);
        verdict.validSignatures = sigs.valid;
        // An invalid signature outranks an unknown signer: one malformed signature plus one by an
        // unknown key gives SignatureInvalid. Without such a reason, each signature named an
        // unknown key, so untrustedKeyId is set.
        if (sigs.valid < 1) {
            if (!sigs.invalidWhy.empty()) return refuse(verdict, Refusal::SignatureInvalid, sigs.invalidWhy);
            return refuse(verdict, Refusal::KeyUntrusted,
                          "SHA256SUMS is signed by key " + sigs.untrustedKeyId + ", which is not trusted");
        }
        verdict.signerKeyId = sigs.signerKeyId;
        verdict.trustedComment = sigs.trustedComment;
    }

    // Without trusted keys an unsigned package is accepted; a manifest it carries must still
    // match, since a mismatch means the files are not those the vendor listed.
    if (input.manifest) {
        const auto manifest = parseManifest(*input.manifest);
        if (!manifest.entries)
            return refuse(verdict, manifest.unsafeName ? Refusal::ManifestUnsafeName : Refusal::ManifestMismatch,
                          manifest.error);
        const Refusal files = checkFiles(*manifest.entries, input, verdict);
        // checkFiles left its first problem in verdict.message; refuse carries it over along with
        // the file list.
        if (files != Refusal::None) return refuse(verdict, files, verdict.message);
    }

    // The verdict starts out as not accepted and turns only here. With keys in force, getting this
    // far means at least one signature verified, so keysTrusted can stand for signedPackage.
    verdict.accepted = true;
    verdict.signedPackage = keysTrusted;
    verdict.message = keysTrusted ? "signed by trusted key " + verdict.signerKeyId
                                  : "unsigned: no key is trusted, so no signature was checked";
    return verdict;
}

} // namespace vlxtrust
