#include "ui/station/StationPackage.h"

#include "ui/station/StationTexts.h"
#include "app/PackageCheck.h"
#include "app/VersionRule.h"
#include "package/ControlFileParser.h"
#include "platform/Language.h"
#include "platform/LoginUser.h"
#include "platform/Text.h"
#include "station/HistoryServerSetting.h"
#include "trust/CappedFile.h"

#include <filesystem>
#include <sstream>

namespace {

using stationui::trf;

// The largest image a station reads; a unit's flash is far smaller.
constexpr size_t kMaxImageBytes = 64u << 20;

// Who signed it as people read it: the trusted comment and the key ID, or the key ID.
std::string signerText(const PackageTrust& trust)
{
    if (!trust.signedPackage) return {};
    return trust.signerComment.empty() ? trust.signerKeyId : trust.signerComment + " (" + trust.signerKeyId + ")";
}

// Checks the package against the bytes held in `p` and fills in who signed it; false with
// `error` set when the package is refused.
bool checkHeldPackage(StationPackage& p, const std::string& imageName, const std::string& trustedKeysDir,
                      std::string& error, std::string& reason)
{
    HeldPackageFiles held;
    held[kControlFileName] =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.controlFile.data()), p.controlFile.size());
    held[imageName] = p.held->bytes();
    const std::optional<std::filesystem::path> keyFolder =
        trustedKeysDir.empty() ? std::nullopt : std::optional<std::filesystem::path>(trustedKeysDir);
    const PackageCheck check = checkPackage(p.folder, held, keyFolder);
    for (const auto& problem : check.keys.problems)
        p.notes.push_back(trf("key file %s skipped: %s", problem.file.string(), problem.reason));
    if (!check.accepted) {
        error = vlx::toUtf8(packageRefusalText(check));
        reason = check.reason;
        return false;
    }
    p.trust = packageTrustOf(check);
    p.signer = signerText(p.trust);
    return true;
}

// A package older than station.conf's minimum-version is refused whatever the options say, as
// the terminal's station refuses it at start (each worker would refuse its unit).
bool meetsMinimumVersion(const StationPackage& p, const StationConfig& config, std::string& error)
{
    const auto minimum = config.find(kMinimumVersionKey);
    if (!minimum) return true;
    VersionPolicy policy;
    policy.minimumVersion = minimum->value;
    if (!belowMinimumVersion(p.version, policy)) return true;
    error = trf("the package's version %s is older than minimum-version %s set in %s; nothing of it is sent", p.version,
                minimum->value, minimum->source);
    return false;
}

// Nothing, after filling in `refusal` (when asked for) from what was read of `p`.
std::nullopt_t refuse(PackageRefusal* refusal, const std::string& reason, const StationPackage& p)
{
    if (!refusal) return std::nullopt;
    refusal->reason = reason;
    refusal->version = p.version;
    refusal->imageSize = p.digest.size;
    refusal->imageSha256 = p.digest.sha256;
    refusal->releaseId = p.releaseId;
    return std::nullopt;
}

} // namespace

std::optional<StationPackage> loadStationPackage(const std::string& folder, const std::string& trustedKeysDir,
                                                 const StationConfig& config, std::string& error,
                                                 PackageRefusal* refusal)
{
    namespace fs = std::filesystem;
    StationPackage p;
    p.folder = folder;
    const fs::path control = fs::path(folder) / "UpDateMng.txt";
    vlxtrust::CappedFile controlFile = vlxtrust::readCappedFile(control, vlxpkg::kMaxControlFileSize);
    if (controlFile.absent() || controlFile.problem == vlxtrust::FileProblem::CannotOpen) {
        error = trf("cannot read the control file %s", control.string());
        return refuse(refusal, "control-file", p);
    }
    if (!controlFile.ok()) {
        // Refused as a package is, with the box's text, and the file and its problem named.
        error = vlx::toUtf8(packageRefusalText(controlFileRefusal(controlFile.why))) + "\n" + controlFile.why;
        return refuse(refusal, controlFileRefusal(controlFile.why).reason, p);
    }
    p.controlFile = std::move(controlFile.bytes);
    std::istringstream in(p.controlFile);
    const vlxpkg::ControlFileValues values = vlxpkg::readControlLines(in);
    if (!values.firmFile || values.firmFile->empty()) {
        error = trf("the control file %s names no image", control.string());
        return refuse(refusal, "control-file", p);
    }
    p.title = values.title ? vlx::toUtf8(*values.title) : std::string();
    p.version = values.version ? vlx::toUtf8(*values.version) : std::string();
    p.imagePath = (fs::path(folder) / vlx::toUtf8(*values.firmFile)).string();
    // Taken before the read, so that a file replaced while it is read counts as changed.
    p.stamp = stampOf(p.imagePath);
    // Opened without blocking and judged on the opened file, as the package's small files are.
    // Read straight into the sealed memory the workers are handed.
    const vlxtrust::RegularFile image(p.imagePath, kMaxImageBytes);
    if (image.ok()) p.held = HeldImage::readFrom(image.fd(), image.size());
    if (!p.held) {
        error = trf("cannot read the image %s; the station does not start and nothing was sent", p.imagePath);
        return refuse(refusal, "image-unreadable", p);
    }
    if (p.held->size() == 0) {
        error = trf("the image %s is empty; the station does not start and nothing was sent", p.imagePath);
        return refuse(refusal, "image-empty", p);
    }
    const auto digest = digestOf(p.held->bytes());
    if (!digest) {
        error = trf("cannot take the SHA-256 of the image %s", p.imagePath);
        return refuse(refusal, "image-unreadable", p);
    }
    p.digest = *digest;
    std::string reason;
    if (!checkHeldPackage(p, vlx::toUtf8(*values.firmFile), trustedKeysDir, error, reason))
        return refuse(refusal, reason, p);
    if (!meetsMinimumVersion(p, config, error)) return refuse(refusal, "below-minimum-version", p);
    return p;
}

std::optional<StationPackage> releaseStationPackage(const ReleaseFollower::Standing& standing,
                                                    const StationConfig& config, std::string& error,
                                                    PackageRefusal* refusal)
{
    const std::string name = "release " + std::to_string(standing.releaseId);
    if (standing.state != ReleaseFollower::Standing::State::Ready || !standing.files) {
        error = trf("%s is not ready", name);
        return std::nullopt;
    }
    const ReleaseFiles& files = *standing.files;
    StationPackage p;
    p.releaseId = standing.releaseId;
    p.folder = standing.folder.string();
    p.title = files.product;
    p.version = files.version;
    p.controlFile = files.control;
    p.imagePath = (standing.folder / files.imageName).string();
    p.stamp = stampOf(p.imagePath);
    p.held = HeldImage::ofBytes({reinterpret_cast<const uint8_t*>(files.image.data()), files.image.size()});
    if (p.held->size() == 0) {
        error = trf("the image of %s is empty; nothing of it is sent", name);
        return refuse(refusal, "image-empty", p);
    }
    const auto digest = digestOf(p.held->bytes());
    if (!digest) {
        error = trf("cannot take the SHA-256 of the image of %s", name);
        return refuse(refusal, "image-unreadable", p);
    }
    p.digest = *digest;
    // The follower took the release only once a trusted key's signature checked out.
    p.trust.checked = true;
    p.trust.signedPackage = true;
    p.trust.signerKeyId = standing.signerKeyId;
    p.trust.signerComment = standing.signerComment;
    p.signer = signerText(p.trust);
    if (!meetsMinimumVersion(p, config, error)) return refuse(refusal, "below-minimum-version", p);
    return p;
}

StationImage stationImageOf(const StationPackage& package)
{
    StationImage image = package;
    RunRecord& r = image.recordTemplate;
    r.controlVersion = package.version;
    r.imageSize = package.digest.size;
    r.imageSha256 = package.digest.sha256;
    if (package.trust.signedPackage) r.signerKeyId = package.trust.signerKeyId;
    r.host = vlx::hostName();
    if (package.releaseId > 0) r.releaseId = package.releaseId;
    return image;
}
