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

// SHA256SUMS and SHA256SUMS.minisig as they are in the folder (each read under its cap; a
// file that is there but unusable is named in the input's problems); the required names are
// the control file and the image it names (from the held control file, else the one on
// disk). The listed files are hashed only when verifyPackage asks, after the signature: from
// the held bytes, else the folder's file when the name is a plain one and the file a regular
// one within kMaxListedFileSize. The held bytes and the folder must outlive the input.
vlxtrust::PackageInput openPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held = {});

// openPackageFolder with every listed file hashed now, so that the input stands for the
// folder as it is at this moment.
vlxtrust::PackageInput readPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held = {});
