/*
 * Checks a package folder without a unit and reports the verdict on stdout, as one JSON object or
 * as lines for people. The command first makes sure that the folders it was given exist, then has
 * checkPackage do the whole check, and only renders what comes back. Both forms are built from the
 * same verdict and key set, and the exit status comes from the verdict alone, so --json never
 * changes it. Complaints about folders and skipped keys go to stderr, which leaves stdout
 * parseable.
 */
#include "ui/terminal/VerifyCommand.h"

#include "platform/Language.h"
#include "platform/ShownText.h"
#include "platform/Text.h"
#include "platform/TranslatedText.h"

#include <picojson.h>

#include <cstdio>
#include <filesystem>

namespace {

// A missing folder also ends with 2; with --json, a script can tell it from a refused package by
// the empty stdout.
constexpr int kAccepted = 0;
constexpr int kRefused = 2;

// A default-constructed picojson value is null, so readers see null and not "" where there is no
// text.
picojson::value textOrNull(const std::string& text)
{
    return text.empty() ? picojson::value() : picojson::value(text);
}

} // namespace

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
    // This depends on the signer, not on the comment's own text: a signer with an empty comment
    // gives "", no signer gives null.
    o["trusted_comment"] = !verdict.signerKeyId.empty() ? picojson::value(verdict.trustedComment) : picojson::value();
    // picojson holds numbers as doubles; a whole count such as 2 is still written as 2.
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
    // picojson objects are sorted maps, so keys come out in alphabetical order, whatever the order
    // of the assignments above. Line breaks inside texts are escaped, which keeps the object on
    // one line.
    return picojson::value(o).serialize();
}

int runVerifyCommand(const TerminalOptions& opts)
{
    // With an error code is_directory does not throw; a path that cannot be examined gives false
    // and is refused like a missing one.
    std::error_code ec;
    if (!std::filesystem::is_directory(opts.packageDir, ec)) {
        std::fprintf(stderr, "%s\n",
                     vlx::TranslateFormat("vlx730-update: verify: %s is not a folder", opts.packageDir).c_str());
        return kRefused;
    }
    // A folder named on the command line that is not there would mean "no key" and let an
    // unsigned package through: a typo must not turn the check off.
    if (!opts.trustedKeysDir.empty() && !std::filesystem::is_directory(opts.trustedKeysDir, ec)) {
        std::fprintf(stderr, "%s\n",
                     vlx::TranslateFormat("vlx730-update: verify: %s is not a folder", opts.trustedKeysDir).c_str());
        return kRefused;
    }
    const std::optional<std::filesystem::path> keyFolder =
        opts.trustedKeysDir.empty() ? std::nullopt : std::optional<std::filesystem::path>(opts.trustedKeysDir);
    // The same check as every update run's, with every file read from the folder.
    const PackageCheck check = checkPackage(opts.packageDir, {}, keyFolder);
    const auto& keys = check.keys;
    const auto& verdict = check.verdict;
    // Skipped keys are told in both output modes and do not by themselves alter the exit status
    // here.
    for (const auto& p : keys.problems)
        std::fprintf(stderr, "%s\n",
                     vlx::TranslateFormat("vlx730-update: key file %s skipped: %s", vlx::shownText(p.file.string()),
                                          vlx::shownText(p.reason))
                         .c_str());

    if (opts.json) {
        std::printf("%s\n", verifyVerdictJson(opts.packageDir, verdict, keys).c_str());
    } else {
        std::printf("%s\n", vlx::TranslateFormat("package: %s", opts.packageDir).c_str());
        std::printf("%s\n", vlx::formatNarrow(vlx::Translate("trusted keys: %d").c_str(),
                                              static_cast<int>(keys.keys.size()))
                                .c_str());
        // Printed for a refused package too, whenever the verdict names a signer.
        if (!verdict.signerKeyId.empty())
            std::printf("%s\n", vlx::TranslateFormat("signer: key %s, trusted comment: %s", verdict.signerKeyId,
                                                     vlx::shownText(verdict.trustedComment))
                                    .c_str());
        // States are padded to 11 columns so that the names line up.
        for (const auto& f : verdict.files)
            std::printf("  %-11s %s\n", vlxtrust::fileStateName(f.state), vlx::shownText(f.name).c_str());
        // Refusal is tested before the signature, so a package that is signed but refused is never
        // reported as accepted.
        if (!verdict.accepted)
            std::printf("%s\n", vlx::TranslateFormat("refused (%s): %s", vlxtrust::refusalCode(verdict.refusal),
                                                     vlx::shownText(verdict.message))
                                    .c_str());
        else if (verdict.signedPackage)
            std::printf("%s\n",
                        vlx::TranslateFormat("accepted: signed by trusted key %s", verdict.signerKeyId).c_str());
        else
            std::printf("%s\n", vlx::Translate("accepted unsigned: no key is trusted, so no signature was checked").c_str());
    }
    return verdict.accepted ? kAccepted : kRefused;
}
