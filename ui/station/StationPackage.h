#pragma once
// The package a station sends: its control file's title and version, and the image read
// once, whose bytes (and SHA-256) every worker sends, whatever happens to the file later.
#include "station/ImageDigest.h"
#include "station/SealedImage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct StationPackage {
    std::string folder;
    std::string title;          // the control file's title, as it stands in it
    std::string version;        // the control file's version
    std::string imagePath;
    std::vector<uint8_t> image;
    ImageDigest digest;
    std::optional<ImageFileStamp> stamp;
    // Who signed the package; empty: unsigned. Filled by the package check once packages
    // carry signatures; until then every package shows as unsigned.
    std::string signer;
};

// The package in `folder`; nothing with `error` set (for people) when its control file or
// image cannot be used. A station does not start with an empty or unreadable image.
std::optional<StationPackage> loadStationPackage(const std::string& folder, std::string& error);
