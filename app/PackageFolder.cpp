#include "app/PackageFolder.h"

#include "package/ControlFileParser.h"
#include "platform/Text.h"
#include "trust/CappedFile.h"
#include "trust/Digests.h"
#include "trust/Manifest.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace {

// The image the control file names, as the manifest lists it; empty when it names none.
std::string imageNameOf(const std::filesystem::path& folder, const HeldPackageFiles& held)
{
    vlxpkg::ControlFileValues values;
    if (const auto it = held.find(kControlFileName); it != held.end()) {
        std::istringstream in(std::string(reinterpret_cast<const char*>(it->second.data()), it->second.size()));
        values = vlxpkg::readControlLines(in);
    } else {
        std::ifstream in(folder / kControlFileName, std::ios::binary);
        if (!in) return {};
        values = vlxpkg::readControlLines(in);
    }
    return values.firmFile ? vlx::toUtf8(*values.firmFile) : std::string();
}

} // namespace

vlxtrust::PackageInput readPackageFolder(const std::filesystem::path& folder, const HeldPackageFiles& held)
{
    vlxtrust::PackageInput input;
    input.manifest = vlxtrust::readCappedFile(folder / kManifestName, vlxtrust::kMaxManifestSize);
    if (auto sig = vlxtrust::readCappedFile(folder / kManifestSignatureName, vlxtrust::kMaxMinisignFileSize))
        input.signatures.push_back(*sig);

    input.requiredNames.push_back(kControlFileName);
    if (const std::string image = imageNameOf(folder, held); !image.empty()) input.requiredNames.push_back(image);

    // Only the files the manifest lists are compared with it: a package without one (an
    // unsigned run) reads and hashes nothing more.
    std::set<std::string> names;
    if (input.manifest) {
        const auto manifest = vlxtrust::parseManifest(*input.manifest);
        if (manifest.entries)
            for (const auto& entry : *manifest.entries) names.insert(entry.name);
    }
    for (const auto& name : names) {
        if (const auto it = held.find(name); it != held.end()) {
            if (auto digest = vlxtrust::sha256Hex(it->second)) input.sha256ByName[name] = *digest;
            continue;
        }
        // Only plain names of this folder are opened: a name with a path in it never reaches
        // the file system.
        if (!vlxtrust::isPlainFileName(name)) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(folder / name, ec)) continue;
        if (auto digest = vlxtrust::sha256HexOfFile(folder / name)) input.sha256ByName[name] = *digest;
    }
    return input;
}
