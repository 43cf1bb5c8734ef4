#pragma once
// The package a station sends: its control file's title and version, and the image read
// once, whose bytes (and SHA-256) every worker sends, whatever happens to the file later.
#include "app/PackageTrust.h"
#include "station/ReleaseFollower.h"
#include "station/StationConfig.h"
#include "station/StationCore.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The package as the window reads it: what the station core hands its workers (folder, image
// bytes and digest, title and version, the release it is), and what the check found.
struct StationPackage : StationImage {
    std::string controlFile;    // the control file's bytes, as they were parsed
    // What the package check found: who signed it, or that it is unsigned.
    PackageTrust trust;
    // Who signed it as people read it: the trusted comment and the key ID, or the key ID;
    // empty: unsigned.
    std::string signer;
    // Lines for the operator from the check (key files that were skipped).
    std::vector<std::string> notes;
};

// What the record of a refused package keeps: why it was refused, and what had been read of
// it by then.
struct PackageRefusal {
    // "control-file", "image-unreadable", "image-empty", the package check's reason
    // ("key-untrusted", "manifest-mismatch", ...) or "below-minimum-version".
    std::string reason;
    std::string version;        // the control file's version, once it was read
    int64_t imageSize = 0;
    std::string imageSha256;    // once the image was read
    int64_t releaseId = 0;      // the plant server's release it is (0: a folder of the station's own)
};

// The package in `folder`, checked once against the bytes read here (the control file as it
// was parsed, the image the workers are handed) and the trusted keys: the one folder
// `trustedKeysDir`, or the default folders when it is empty. Nothing, with `error` set (for
// people, in their language), when the control file or image cannot be used or the check
// refuses the package or it is older than `config`'s minimum-version; `refusal`, when
// given, is then filled in. A station does not start with an empty, unreadable or refused
// image.
std::optional<StationPackage> loadStationPackage(const std::string& folder, const std::string& trustedKeysDir,
                                                 const StationConfig& config, std::string& error,
                                                 PackageRefusal* refusal = nullptr);

// The package of a release the follower holds as Ready, from the bytes it verified, held in
// memory (the files in its cache folder are what the workers read, never what is checked
// here), signed by the key the follower found. Nothing, with `error` set, when its image is
// empty or older than `config`'s minimum-version; `refusal`, when given, is then filled in.
std::optional<StationPackage> releaseStationPackage(const ReleaseFollower::Standing& standing,
                                                    const StationConfig& config, std::string& error,
                                                    PackageRefusal* refusal = nullptr);

// The package as the station core hands it to its workers, with the record it writes itself
// for a unit whose worker left none.
StationImage stationImageOf(const StationPackage& package);
