#include "ui/terminal/VerifyCommand.h"

#include "package/ControlFileParser.h"
#include "platform/Language.h"
#include "platform/Text.h"
#include "trust/Digests.h"
#include "trust/Manifest.h"

#include <picojson.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

constexpr int kAccepted = 0;
constexpr int kRefused = 2;
constexpr const char* kControlFile = "UpDateMng.txt";
constexpr const char* kManifest = "SHA256SUMS";
constexpr const char* kSignature = "SHA256SUMS.minisig";

// The file whole when it is a regular file of at most maxSize bytes; a larger file is read
// up to one byte over, which its parser then refuses.
std::optional<std::string> readCapped(const std::filesystem::path& path, size_t maxSize)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(maxSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

picojson::value textOrNull(const std::string& text)
{
    return text.empty() ? picojson::value() : picojson::value(text);
}

} // namespace

vlxtrust::PackageInput readPackageFolder(const std::string& folder)
{
    const std::filesystem::path dir(folder);
    vlxtrust::PackageInput input;
    input.manifest = readCapped(dir / kManifest, vlxtrust::kMaxManifestSize);
    if (auto sig = readCapped(dir / kSignature, vlxtrust::kMaxMinisignFileSize)) input.signatures.push_back(*sig);

    input.requiredNames.push_back(kControlFile);
    std::ifstream control(dir / kControlFile, std::ios::binary);
    if (control) {
        const auto values = vlxpkg::readControlLines(control);
        if (values.firmFile && !values.firmFile->empty()) input.requiredNames.push_back(vlx::toUtf8(*values.firmFile));
    }

    // Only plain names of this folder are opened: a name with a path in it never reaches the
    // file system.
    std::set<std::string> names(input.requiredNames.begin(), input.requiredNames.end());
    if (input.manifest) {
        const auto manifest = vlxtrust::parseManifest(*input.manifest);
        if (manifest.entries)
            for (const auto& entry : *manifest.entries) names.insert(entry.name);
    }
    for (const auto& name : names) {
        if (!vlxtrust::isPlainFileName(name)) continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(dir / name, ec)) continue;
        if (auto digest = vlxtrust::sha256HexOfFile(dir / name)) input.sha256ByName[name] = *digest;
    }
    return input;
}

std::string verifyVerdictJson(const std::string& folder, const vlxtrust::PackageVerdict& verdict,
                              const vlxtrust::TrustedKeys& keys)
{
    picojson::object o;
    o["package"] = picojson::value(folder);
    o["accepted"] = picojson::value(verdict.accepted);
    o["signed"] = picojson::value(verdict.signedPackage);
    o["reason"] = textOrNull(vlxtrust::refusalCode(verdict.refusal));
    o["message"] = picojson::value(verdict.message);
    o["key_id"] = textOrNull(verdict.signerKeyId);
    o["trusted_comment"] = !verdict.signerKeyId.empty() ? picojson::value(verdict.trustedComment) : picojson::value();
    o["valid_signatures"] = picojson::value(static_cast<double>(verdict.validSignatures));
    o["trusted_keys"] = picojson::value(static_cast<double>(keys.keys.size()));
    picojson::array files;
    for (const auto& f : verdict.files) {
        picojson::object file;
        file["name"] = picojson::value(f.name);
        file["state"] = picojson::value(vlxtrust::fileStateName(f.state));
        files.emplace_back(file);
    }
    o["files"] = picojson::value(files);
    picojson::array skipped;
    for (const auto& p : keys.problems) {
        picojson::object problem;
        problem["file"] = picojson::value(p.file.string());
        problem["reason"] = picojson::value(p.reason);
        skipped.emplace_back(problem);
    }
    o["skipped_keys"] = picojson::value(skipped);
    return picojson::value(o).serialize();
}

int runVerifyCommand(const TerminalOptions& opts)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(opts.packageDir, ec)) {
        std::fprintf(stderr, "%s\n",
                     vlx::formatNarrow(vlx::Translate("vlx730-update: verify: %s is not a folder").c_str(),
                                       opts.packageDir.c_str())
                         .c_str());
        return kRefused;
    }
    // A folder named on the command line that is not there would mean "no key" and let an
    // unsigned package through: a typo must not turn the check off.
    if (!opts.trustedKeysDir.empty() && !std::filesystem::is_directory(opts.trustedKeysDir, ec)) {
        std::fprintf(stderr, "%s\n",
                     vlx::formatNarrow(vlx::Translate("vlx730-update: verify: %s is not a folder").c_str(),
                                       opts.trustedKeysDir.c_str())
                         .c_str());
        return kRefused;
    }
    const auto folders = opts.trustedKeysDir.empty() ? vlxtrust::defaultTrustedKeyFolders()
                                                     : std::vector<std::filesystem::path>{opts.trustedKeysDir};
    const auto keys = vlxtrust::loadTrustedKeys(folders);
    for (const auto& p : keys.problems)
        std::fprintf(stderr, "%s\n",
                     vlx::formatNarrow(vlx::Translate("vlx730-update: key file %s skipped: %s").c_str(),
                                       p.file.c_str(), p.reason.c_str())
                         .c_str());

    const auto verdict = vlxtrust::verifyPackage(readPackageFolder(opts.packageDir), keys);
    if (opts.json) {
        std::printf("%s\n", verifyVerdictJson(opts.packageDir, verdict, keys).c_str());
    } else {
        std::printf("%s\n", vlx::formatNarrow(vlx::Translate("package: %s").c_str(), opts.packageDir.c_str()).c_str());
        std::printf("%s\n", vlx::formatNarrow(vlx::Translate("trusted keys: %d").c_str(),
                                              static_cast<int>(keys.keys.size()))
                                .c_str());
        if (!verdict.signerKeyId.empty())
            std::printf("%s\n", vlx::formatNarrow(vlx::Translate("signer: key %s, trusted comment: %s").c_str(),
                                                  verdict.signerKeyId.c_str(), verdict.trustedComment.c_str())
                                    .c_str());
        for (const auto& f : verdict.files)
            std::printf("  %-11s %s\n", vlxtrust::fileStateName(f.state), f.name.c_str());
        if (!verdict.accepted)
            std::printf("%s\n", vlx::formatNarrow(vlx::Translate("refused (%s): %s").c_str(),
                                                  vlxtrust::refusalCode(verdict.refusal), verdict.message.c_str())
                                    .c_str());
        else if (verdict.signedPackage)
            std::printf("%s\n", vlx::formatNarrow(vlx::Translate("accepted: signed by trusted key %s").c_str(),
                                                  verdict.signerKeyId.c_str())
                                    .c_str());
        else
            std::printf("%s\n", vlx::Translate("accepted unsigned: no key is trusted, so no signature was checked").c_str());
    }
    return verdict.accepted ? kAccepted : kRefused;
}
