#include "app/PackageFolder.h"

#include "package/ControlFileParser.h"
#include "platform/Text.h"
#include "transfer/FirmwareImage.h"
#include "trust/CappedFile.h"
#include "trust/Digests.h"
#include "trust/Manifest.h"

#include <sstream>

namespace {

static_assert(kMaxFirmwareImageSize <= static_cast<int64_t>(vlxtrust::kMaxListedFileSize),
              "a package's image must fit the cap of a listed file");

std::string textOf(std::span<const uint8_t> bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The image the control file names, as the manifest lists it; empty when it names none.
std::string imageNameOf(const std::string& controlFile)
{
    std::istringstream in(controlFile);
    const vlxpkg::ControlFileValues values = vlxpkg::readControlLines(in);
    return values.firmFile ? vlx::toUtf8(*values.firmFile) : std::string();
}

// A small file of the package: its bytes, nothing when it is absent, or the problem.
std::optional<std::string> readSmallFile(const std::filesystem::path& path, size_t cap, std::string& problem)
{
    vlxtrust::CappedFile file = vlxtrust::readCappedFile(path, cap);
    if (file.ok()) return std::move(file.bytes);
    if (!file.absent()) problem = file.why;
    return std::nullopt;
}

// The SHA-256 of a listed file of the folder, judged before a byte of it is read.
vlxtrust::ListedDigest digestOfFolderFile(const std::filesystem::path& folder, const std::string& name)
{
    vlxtrust::ListedDigest out;
    // Only plain names of this folder are opened: a name with a path in it never reaches
    // the file system (the manifest's parse refuses it anyway).
    if (!vlxtrust::isPlainFileName(name)) {
        out.missing = true;
        return out;
    }
    vlxtrust::RegularFile file(folder / name, vlxtrust::kMaxListedFileSize);
    if (!file.ok()) {
        out.missing = file.problem() == vlxtrust::FileProblem::Absent;
        out.why = file.why();
        return out;
    }
    out.sha256 = vlxtrust::sha256HexOfDescriptor(file.fd(), vlxtrust::kMaxListedFileSize);
    if (!out.sha256) out.why = "cannot read " + (folder / name).string();
    return out;
}

} // namespace

vlxtrust::PackageInput openPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held)
{
    vlxtrust::PackageInput input;
    input.manifest = readSmallFile(folder / kManifestName, vlxtrust::kMaxManifestSize, input.manifestProblem);
    if (auto sig = readSmallFile(folder / kManifestSignatureName, vlxtrust::kMaxMinisignFileSize, input.signatureProblem))
        input.signatures.push_back(std::move(*sig));

    input.requiredNames.push_back(kControlFileName);
    std::string controlFile;
    if (const auto it = held.find(kControlFileName); it != held.end()) {
        controlFile = textOf(it->second);
    } else if (auto onDisk = readSmallFile(folder / kControlFileName, vlxpkg::kMaxControlFileSize,
                                           input.controlFileProblem)) {
        controlFile = std::move(*onDisk);
    }
    if (const std::string image = imageNameOf(controlFile); !image.empty()) input.requiredNames.push_back(image);

    input.digestOfFile = [folder, held](const std::string& name) {
        if (const auto it = held.find(name); it != held.end()) {
            vlxtrust::ListedDigest out;
            out.sha256 = vlxtrust::sha256Hex(it->second);
            if (!out.sha256) out.why = "cannot take the SHA-256 of " + name;
            return out;
        }
        return digestOfFolderFile(folder, name);
    };
    return input;
}

vlxtrust::PackageInput readPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held)
{
    vlxtrust::PackageInput input = openPackageFolder(folder, held);
    if (!input.manifest) return input;
    const auto manifest = vlxtrust::parseManifest(*input.manifest);
    if (!manifest.entries) return input;
    for (const auto& entry : *manifest.entries)
        if (const auto digest = input.digestOfFile(entry.name); digest.sha256) input.sha256ByName[entry.name] = *digest.sha256;
    return input;
}
