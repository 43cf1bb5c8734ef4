#pragma once
// Reads what the package check needs from an update package's folder: the manifest, its
// signature, the names the manifest must list and the digests of the package's files. The
// verify command and every update run read a folder through here.
#include "trust/PackagePolicy.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>

inline constexpr char kControlFileName[] = "UpDateMng.txt";
inline constexpr char kManifestName[] = "SHA256SUMS";
inline constexpr char kManifestSignatureName[] = "SHA256SUMS.minisig";

// Bytes the caller already holds of some of the package's files, by plain file name: the
// control file as it was parsed, the image as it will be sent. Their digests are taken from
// these bytes, never from the files, which may have been replaced since they were read.
using HeldPackageFiles = std::map<std::string, std::span<const uint8_t>>;

// SHA256SUMS and SHA256SUMS.minisig as they are in the folder; the required names are the
// control file and the image it names (from the held control file, else the one on disk);
// digests of the files the manifest lists: from the held bytes, else of the folder's file
// when the name is a plain one. Without a manifest no file is hashed.
vlxtrust::PackageInput readPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held = {});
