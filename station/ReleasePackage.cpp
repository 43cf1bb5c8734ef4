/*
 * Moves a release between a folder, memory and the signature check. readReleaseFolder and
 * writeReleaseFolder convert between files on disk and a ReleaseFiles, and releaseFolderHolds
 * compares the two byte for byte. Neither reading nor writing says anything about trust:
 * verifyRelease alone does that, so its verdict must be asked for before the bytes are used.
 * Failures come back as a false or empty result with a reason, which releaseFolderHolds drops.
 */
#include "station/ReleasePackage.h"

#include "package/ControlFileParser.h"
#include "platform/PrivateFolders.h"
#include "platform/Text.h"
#include "trust/CappedFile.h"
#include "trust/Digests.h"
#include "trust/Manifest.h"
#include "trust/MinisignFiles.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

constexpr char kControlFile[] = "UpDateMng.txt";
constexpr char kManifest[] = "SHA256SUMS";
constexpr char kSignature[] = "SHA256SUMS.minisig";
// Far above any VLX730 image; a release is held whole in memory on its way.
constexpr size_t kMaxPackageFileSize = 64 * 1024 * 1024;

// Reads the file only up to maxSize, so an oversized file cannot fill the memory. A missing file
// gets its own wording, and other failures pass on the reader's reason.
std::optional<std::string> readCapped(const std::filesystem::path& path, size_t maxSize, std::string& error)
{
    vlxtrust::CappedFile file = vlxtrust::readCappedFile(path, maxSize);
    if (file.ok()) return std::move(file.bytes);
    error = file.absent() ? path.string() + " is missing" : file.why;
    return std::nullopt;
}

// A digest that cannot be computed gives an empty string, not an error of its own.
std::string digestOf(const std::string& bytes)
{
    return vlxtrust::sha256Hex({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}).value_or("");
}

bool writeFile(const std::filesystem::path& path, const std::string& bytes, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Without the flush, a full disk might show only when the destructor writes the buffer, too
    // late for the check below.
    out.flush();
    if (!out) {
        error = "cannot write " + path.string();
        return false;
    }
    return true;
}

} // namespace

std::optional<ReleaseFiles> readReleaseFolder(const std::filesystem::path& folder, std::string& error)
{
    const std::filesystem::path& dir = folder;
    ReleaseFiles files;
    files.controlName = kControlFile;
    // Read first, because the control file names the image to be read later.
    const auto control = readCapped(dir / kControlFile, vlxpkg::kMaxControlFileSize, error);
    if (!control) return std::nullopt;
    files.control = *control;
    std::istringstream lines(files.control);
    const auto values = vlxpkg::readControlLines(lines);
    files.product = values.title ? vlx::toUtf8(*values.title) : "";
    files.version = values.version ? vlx::toUtf8(*values.version) : "";
    files.imageName = values.firmFile ? vlx::toUtf8(*values.firmFile) : "";
    // Checked before the name is joined to the folder, so that a name with path parts cannot lead
    // to a file elsewhere. An empty product is let through, an empty image name or version is not.
    if (files.imageName.empty() || !vlxtrust::isPlainFileName(files.imageName)) {
        error = std::string(kControlFile) + " names no image file of the folder";
        return std::nullopt;
    }
    if (files.version.empty()) {
        error = std::string(kControlFile) + " gives no version";
        return std::nullopt;
    }
    const auto sums = readCapped(dir / kManifest, vlxtrust::kMaxManifestSize, error);
    if (!sums) return std::nullopt;
    const auto signature = readCapped(dir / kSignature, vlxtrust::kMaxMinisignFileSize, error);
    if (!signature) return std::nullopt;
    files.sums = *sums;
    files.sumsSignature = *signature;
    const auto image = readCapped(dir / files.imageName, kMaxPackageFileSize, error);
    if (!image) return std::nullopt;
    files.image = *image;
    files.imageSha256 = digestOf(files.image);

    // A file the manifest lists besides the control file and the image is the resource
    // package; a release carries at most one.
    const auto manifest = vlxtrust::parseManifest(files.sums);
    // A manifest that cannot be parsed is no error here: the resource stays unset, and
    // verifyRelease gets the same manifest text to judge.
    if (manifest.entries) {
        for (const auto& entry : *manifest.entries) {
            if (entry.name == files.controlName || entry.name == files.imageName) continue;
            // With the control file, the image and "a.bin" listed, "a.bin" becomes the resource. A
            // further "b.bin" then makes the whole read fail.
            if (files.resourceName) {
                error = std::string(kManifest) + " lists more than one file besides the control file and the image";
                return std::nullopt;
            }
            if (!vlxtrust::isPlainFileName(entry.name)) continue;   // refused by the signature check
            const auto resource = readCapped(dir / entry.name, kMaxPackageFileSize, error);
            if (!resource) return std::nullopt;
            files.resourceName = entry.name;
            files.resource = *resource;
        }
    }
    return files;
}

// Writes a complete new folder beside the target and then renames it into place, so a failed write
// leaves the existing folder as it was. Both temporary folders share the target's parent, which
// keeps the renames within one directory.
bool writeReleaseFolder(const ReleaseFiles& files, const std::filesystem::path& folder, std::string& error)
{
    // Only plain names reach the file system (the server's bytes are not trusted yet).
    for (const std::string* name : {&files.controlName, &files.imageName})
        if (!vlxtrust::isPlainFileName(*name)) {
            error = "\"" + *name + "\" is no plain file name";
            return false;
        }
    if (files.resourceName && !vlxtrust::isPlainFileName(*files.resourceName)) {
        error = "\"" + *files.resourceName + "\" is no plain file name";
        return false;
    }
    std::error_code ec;
    const std::filesystem::path parent = folder.parent_path().empty() ? "." : folder.parent_path();
    vlx::makePrivateFolders(parent, ec);
    // The process id keeps two processes that write the same release out of each other's working
    // folders.
    const std::filesystem::path fresh =
        parent / (folder.filename().string() + ".new-" + std::to_string(::getpid()));
    const std::filesystem::path old = parent / (folder.filename().string() + ".old-" + std::to_string(::getpid()));
    std::filesystem::remove_all(fresh, ec);
    std::filesystem::remove_all(old, ec);
    // The removals above ignore their errors, so a leftover that could not be deleted is caught
    // here and does not mix old files with new ones.
    if (std::filesystem::exists(fresh, ec) || !vlx::makePrivateFolders(fresh, ec)) {
        error = "cannot create " + fresh.string();
        return false;
    }
    bool ok = writeFile(fresh / files.controlName, files.control, error) &&
              writeFile(fresh / files.imageName, files.image, error) &&
              writeFile(fresh / kManifest, files.sums, error) && writeFile(fresh / kSignature, files.sumsSignature, error);
    if (ok && files.resource) ok = writeFile(fresh / *files.resourceName, *files.resource, error);
    if (!ok) {
        std::filesystem::remove_all(fresh, ec);
        return false;
    }
    // A rename cannot replace a folder that has files in it, so the old one is moved aside first.
    // If that fails, the second rename fails as well, and the single check of ec after it covers
    // both. Between the two renames the folder does not exist for a short time.
    if (std::filesystem::exists(folder, ec)) std::filesystem::rename(folder, old, ec);
    std::filesystem::rename(fresh, folder, ec);
    if (ec) {
        error = "cannot move " + fresh.string() + " to " + folder.string() + ": " + ec.message();
        std::filesystem::remove_all(fresh, ec);
        return false;
    }
    // Comes last, when the new folder is in place. A failure here leaves only a stray folder and
    // does not change the result.
    std::filesystem::remove_all(old, ec);
    return true;
}

// A folder that is missing or incomplete counts as not holding the release. Product, version and
// image digest are not compared, since readReleaseFolder derives them from the control file and
// the image, which are.
bool releaseFolderHolds(const std::filesystem::path& folder, const ReleaseFiles& files)
{
    std::string error;
    const auto held = readReleaseFolder(folder, error);
    return held && held->controlName == files.controlName && held->control == files.control &&
           held->imageName == files.imageName && held->image == files.image && held->sums == files.sums &&
           held->sumsSignature == files.sumsSignature && held->resourceName == files.resourceName &&
           held->resource == files.resource;
}

vlxtrust::PackageVerdict verifyRelease(const ReleaseFiles& files, const vlxtrust::TrustedKeys& keys)
{
    vlxtrust::PackageInput input;
    input.manifest = files.sums;
    // The signature covers the manifest alone. The other files are tied to it by their digests,
    // which are handed over below.
    input.signatures.push_back(files.sumsSignature);
    input.requiredNames = {files.controlName, files.imageName};
    // The digests of the bytes held, never the digest a server or a file claims for them.
    input.sha256ByName[files.controlName] = digestOf(files.control);
    input.sha256ByName[files.imageName] = digestOf(files.image);
    // The resource is optional, so it is not among the required names and only its digest is
    // passed on.
    if (files.resource && files.resourceName) input.sha256ByName[*files.resourceName] = digestOf(*files.resource);
    return vlxtrust::verifyPackage(input, keys);
}
