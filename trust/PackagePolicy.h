#pragma once
// Whether an update package may be sent, decided from its manifest SHA256SUMS, the manifest's
// minisign signatures, the keys the site trusts and the digests of the bytes the caller holds.
//
// The caller hands in the digests of the bytes it will send (the image it has read once, the
// control file), so that a file replaced on disk after the check is never what gets sent.
// Fail closed: when keys are trusted, only a manifest signed by one of them and matching
// every listed file lets the package through. With no trusted key at all, a package is
// accepted as unsigned; a manifest it carries is still checked. A trusted-key folder holding
// only malformed key files is no "no key": such a package is refused, and keys that cannot
// be relied on (TrustedKeys::unusable) refuse every package.
//
// The order bounds the work an untrusted package can cause: the control file and the
// manifest are small files read under a cap, the signature is checked over the manifest's
// bytes, and only a package that got that far has its listed files hashed, each one only
// when it is a regular file within kMaxListedFileSize.
#include "trust/TrustedKeys.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vlxtrust {

enum class Refusal {
    None,
    SignatureMissing,     // keys are trusted, the package has no manifest or no signature
    SignatureInvalid,     // malformed signature, or a trusted key's signature that does not verify
    KeyUntrusted,         // signed by no trusted key
    ManifestMismatch,     // a digest differs, a file is missing, or a required file is not listed
    ManifestUnsafeName,   // a listed name is no plain file name, or is listed twice
    ControlFileUnusable,  // the control file is no regular file, too large or unreadable
    KeysUnusable,         // a trusted-key folder or key file cannot be relied on
};

// "signature-missing", "signature-invalid", "key-untrusted", "manifest-mismatch",
// "manifest-unsafe-name", "control-file-unusable", "trusted-keys-unusable"; "" for None.
const char* refusalCode(Refusal refusal);

// The digest of a listed file the caller does not hold: its SHA-256, or why there is none.
struct ListedDigest {
    std::optional<std::string> sha256;
    bool missing = false;    // the file does not exist
    std::string why;         // the file exists but was not hashed (not regular, too large, ...)
};

struct PackageInput {
    std::optional<std::string> manifest;     // the bytes of SHA256SUMS; nothing when absent
    std::vector<std::string> signatures;     // the bytes of each signature file of the manifest
    std::vector<std::string> requiredNames;  // files the manifest must list (control file, image)
    std::map<std::string, std::string> sha256ByName;   // digests of the files the caller holds
    // Why a file that is there cannot be used; each one refuses the package before anything
    // is hashed. A signature file's problem counts only when keys are trusted.
    std::string controlFileProblem;
    std::string manifestProblem;
    std::string signatureProblem;
    // Asked, once the signature checked out, for each listed file not in sha256ByName.
    std::function<ListedDigest(const std::string& name)> digestOfFile;
};

enum class FileState { Matches, Differs, Missing, NotListed, Unusable };
// "ok", "differs", "missing", "not-listed", "unusable"
const char* fileStateName(FileState state);

struct FileCheck {
    std::string name;
    FileState state = FileState::Matches;
};

struct PackageVerdict {
    bool accepted = false;
    bool signedPackage = false;   // accepted on a valid signature of a trusted key
    Refusal refusal = Refusal::None;
    std::string message;          // one sentence: why refused, or what was accepted
    int validSignatures = 0;      // valid signatures by trusted keys
    std::string signerKeyId;      // 16 hex digits, of the first valid signature
    std::string trustedComment;   // of that signature
    std::vector<FileCheck> files; // every listed or required file, in manifest order
};

PackageVerdict verifyPackage(const PackageInput& input, const TrustedKeys& trusted);

} // namespace vlxtrust
