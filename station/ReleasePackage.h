#pragma once
// A release's package as bytes in memory: read from a package folder once, checked, stored on
// the plant's server, read back from it and kept in a station's cache folder. What is checked
// is always the bytes held here, so a file changed on disk or in the database after the check
// is never what gets used.
#include "trust/PackagePolicy.h"

#include <filesystem>
#include <optional>
#include <string>

// The files of a package, as stored.
struct ReleaseFiles {
    std::string product;   // the control file's title
    std::string version;   // the control file's version
    std::string controlName;
    std::string control;
    std::string imageName;
    std::string image;
    std::string sums;            // SHA256SUMS
    std::string sumsSignature;   // SHA256SUMS.minisig
    std::optional<std::string> resourceName;
    std::optional<std::string> resource;
    std::string imageSha256;     // 64 lower-case hex digits
};

// Reads the package folder: UpDateMng.txt, the image it names, SHA256SUMS, SHA256SUMS.minisig,
// and the resource package when the manifest lists one more file. Nothing, with `error` set,
// when a file is missing or too large, the control file names no image or version, or the
// manifest lists more than one further file.
std::optional<ReleaseFiles> readReleaseFolder(const std::filesystem::path& folder, std::string& error);

// Writes the files into `folder` (created; a folder of that name is replaced whole, through
// a sibling folder renamed into place, so a reader never sees half of it).
bool writeReleaseFolder(const ReleaseFiles& files, const std::filesystem::path& folder, std::string& error);

// Whether `folder` holds exactly the files writeReleaseFolder would write there.
bool releaseFolderHolds(const std::filesystem::path& folder, const ReleaseFiles& files);

// The signature and digest check of the bytes held, as for a package folder.
vlxtrust::PackageVerdict verifyRelease(const ReleaseFiles& files, const vlxtrust::TrustedKeys& keys);
