// Packages made and signed with the minisign program, then tampered with, checked as
// `vlx730-update verify` reads a package folder: each case must end with its reason code.
#include "tests/common/ScratchFolder.h"
#include "tests/common/SignedPackages.h"
#include "ui/terminal/VerifyCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::MinisignKeys;
using testsupport::ScratchFolder;
using namespace vlxtrust;

namespace {

// Replaces the whole file. Binary mode keeps the bytes exactly as given, and the stream closes on
// return, so a sha256sum started next reads the complete text.
void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The key pairs are shared by the whole suite, while the scratch folder and the trust folder
// counter belong to one test, since gtest builds a new fixture object for each.
class SignedPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_keys = new MinisignKeys; }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }
    static fs::path pub(const std::string& name) { return s_keys->pub(name); }
    static std::string keyId(const std::string& name) { return s_keys->keyId(name); }
    static void run(const std::string& command) { MinisignKeys::run(command); }
    static std::string quoted(const fs::path& path) { return MinisignKeys::quoted(path); }

    // A release: control file naming image.bin, the image, SHA256SUMS listing both.
    fs::path makeRelease(const std::string& name, const std::string& image)
    {
        // Names must differ within a test: an existing folder is reused without an error, and a
        // signature left in it would stay.
        const fs::path dir = m_scratch.path() / name;
        fs::create_directories(dir);
        writeFile(dir / "UpDateMng.txt", "#T#:VLX730\n#V#:1.0.0.3\n#F#:image.bin\n");
        writeFile(dir / "image.bin", image);
        // Comes last because it hashes the two files. A test that changes one afterwards makes the
        // manifest disagree, unless it rebuilds the manifest.
        MinisignKeys::writeManifest(dir, "UpDateMng.txt image.bin");
        return dir;
    }
    // Signs SHA256SUMS as it is at this moment. A change made before this call gets a valid
    // signature, so a later check must refuse it; a change made after it breaks the signature.
    void sign(const fs::path& dir, const std::string& key, const std::string& extra = "") { s_keys->sign(dir, key, extra); }
    // A folder trusting exactly these keys.
    fs::path trusting(const std::vector<std::string>& keys)
    {
        // The counter gives each call a folder of its own (trusted-0, trusted-1 and so on), so
        // keys trusted in one case do not reach the next.
        const fs::path dir = m_scratch.path() / ("trusted-" + std::to_string(m_trustFolders++));
        s_keys->trustIn(dir, keys);
        return dir;
    }
    PackageVerdict verify(const fs::path& package, const fs::path& trustedFolder)
    {
        // The package's files are read here, before the verdict is formed; verifyPackage works on
        // that input and the loaded keys.
        return verifyPackage(readPackageFolder(package.string()), loadTrustedKeys({trustedFolder}));
    }
    // Lines count from 0: 1 is the signature, 2 the trusted comment.
    static void editSignatureLine(const fs::path& dir, size_t index, const std::function<std::string(std::string)>& edit)
    {
        MinisignKeys::editSignatureLine(dir, index, edit);
    }

    ScratchFolder m_scratch{"vlx-trust-package"};
    int m_trustFolders = 0;
    static MinisignKeys* s_keys;
};
MinisignKeys* SignedPackage::s_keys = nullptr;

std::string flipSignatureByte(std::string line) { return MinisignKeys::flipSignatureByte(std::move(line)); }

} // namespace

TEST_F(SignedPackage, EveryTamperingIsRefusedWithItsReason)
{
    // Equal in length, so only the digest can tell one image from the other.
    const std::string imageA(200000, 'a'), imageB(200000, 'b');
    const struct Case {
        const char* what;
        // Run inside the loop, not while the table is built, so a failure while making a package
        // is reported under that case's trace.
        std::function<fs::path()> build;   // the package folder
        // Names of key pairs. With an empty list no signature is asked for and an unsigned package
        // is accepted, but a SHA256SUMS that is present must still match. In the rotation cases
        // one trusted key that fits is enough, and a package is refused as soon as its signer is
        // no longer, or not yet, in the list.
        std::vector<std::string> trusted;
        Refusal want;
    } cases[] = {
        {"valid, prehashed", [&] { auto d = makeRelease("ed", imageA); sign(d, "old"); return d; }, {"old"}, Refusal::None},
        {"valid, legacy", [&] { auto d = makeRelease("legacy", imageA); sign(d, "old", "-l"); return d; }, {"old"}, Refusal::None},
        {"no signature", [&] { return makeRelease("unsigned", imageA); }, {"old"}, Refusal::SignatureMissing},
        {"no SHA256SUMS",
         [&] { auto d = makeRelease("nosums", imageA); sign(d, "old"); fs::remove(d / "SHA256SUMS"); return d; },
         {"old"}, Refusal::SignatureMissing},
        {"signature not base64",
         [&] { auto d = makeRelease("b64", imageA); sign(d, "old");
               // "#" is not a base64 character; the line keeps its length.
               editSignatureLine(d, 1, [](std::string l) { l[5] = '#'; return l; }); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"signature short",
         [&] { auto d = makeRelease("short", imageA); sign(d, "old");
               // 96 characters decode to 72 bytes instead of 74, so the text is valid base64 of
               // the wrong size.
               editSignatureLine(d, 1, [](std::string l) { return l.substr(0, 96); }); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"signature of an unknown algorithm",
         [&] { auto d = makeRelease("algo", imageA); sign(d, "old");
               // The first four characters carry the two algorithm bytes and the first byte of the
               // key ID. The algorithm must therefore be judged before the key is looked up, or
               // the answer could be KeyUntrusted.
               editSignatureLine(d, 1, [](std::string l) { return "WHhh" + l.substr(4); }); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"signature truncated",
         [&] { auto d = makeRelease("trunc", imageA); sign(d, "old");
               // 120 bytes cannot hold the comment line, the 100-character signature line and the
               // two lines after them.
               fs::resize_file(d / "SHA256SUMS.minisig", 120); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"untrusted key", [&] { auto d = makeRelease("other", imageA); sign(d, "other"); return d; }, {"old"},
         Refusal::KeyUntrusted},
        {"bad signature, trusted key ID",
         [&] { auto d = makeRelease("badsig", imageA); sign(d, "old");
               // The key ID still names a trusted key, so the refusal has to come from the
               // signature check and not from the key lookup.
               editSignatureLine(d, 1, flipSignatureByte); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"SHA256SUMS changed after signing",
         [&] { auto d = makeRelease("resummed", imageA); sign(d, "old");
               writeFile(d / "image.bin", imageB);
               // The new manifest fits the swapped image, so every digest agrees. Only the
               // signature, made over the old manifest, gives the change away.
               run("cd " + quoted(d) + " && sha256sum UpDateMng.txt image.bin > SHA256SUMS"); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"trusted comment altered",
         [&] { auto d = makeRelease("comment", imageA); sign(d, "old");
               editSignatureLine(d, 2, [](std::string l) { return l + " (approved)"; }); return d; },
         {"old"}, Refusal::SignatureInvalid},
        {"manifest does not list the image",
         [&] { auto d = makeRelease("noimage", imageA);
               // Rebuilt before signing, so the signature is valid and the refusal rests on the
               // missing entry alone.
               run("cd " + quoted(d) + " && sha256sum UpDateMng.txt > SHA256SUMS"); sign(d, "old"); return d; },
         {"old"}, Refusal::ManifestMismatch},
        {"manifest does not list the control file",
         [&] { auto d = makeRelease("nocontrol", imageA);
               run("cd " + quoted(d) + " && sha256sum image.bin > SHA256SUMS"); sign(d, "old"); return d; },
         {"old"}, Refusal::ManifestMismatch},
        {"image differs", [&] { auto d = makeRelease("differs", imageA); sign(d, "old"); writeFile(d / "image.bin", imageB); return d; },
         {"old"}, Refusal::ManifestMismatch},
        {"unsafe name",
         [&] { auto d = makeRelease("unsafe", imageA);
               // Only the name is rewritten and the digest stays; the slash is escaped because it
               // also separates the parts of the sed command.
               run("cd " + quoted(d) + " && sha256sum UpDateMng.txt image.bin | sed 's/  image.bin/  ..\\/image.bin/' > SHA256SUMS");
               // Signed after the edit, so the name is refused although the signature over it is
               // good.
               sign(d, "old"); return d; },
         {"old"}, Refusal::ManifestUnsafeName},
        {"listed file missing",
         [&] { auto d = makeRelease("missing", imageA); writeFile(d / "notes.txt", "n");
               run("cd " + quoted(d) + " && sha256sum UpDateMng.txt image.bin notes.txt > SHA256SUMS");
               // Deleted after signing: a listed file must exist even when it is neither the
               // control file nor the image.
               sign(d, "old"); fs::remove(d / "notes.txt"); return d; },
         {"old"}, Refusal::ManifestMismatch},
        {"release A's signed manifest with release B's image",
         [&] { auto a = makeRelease("mixA", imageA); sign(a, "old"); auto b = makeRelease("mixB", imageB);
               // Release B already has its own SHA256SUMS, and copy_file fails on an existing
               // target without this option. B was not signed, so the .minisig below needs no such
               // option.
               fs::copy_file(a / "SHA256SUMS", b / "SHA256SUMS", fs::copy_options::overwrite_existing);
               fs::copy_file(a / "SHA256SUMS.minisig", b / "SHA256SUMS.minisig"); return b; },
         {"old"}, Refusal::ManifestMismatch},
        {"rotation: old key, old trusted", [&] { auto d = makeRelease("rot1", imageA); sign(d, "old"); return d; }, {"old"}, Refusal::None},
        {"rotation: old key, both trusted", [&] { auto d = makeRelease("rot2", imageA); sign(d, "old"); return d; }, {"old", "new"}, Refusal::None},
        {"rotation: new key, both trusted", [&] { auto d = makeRelease("rot3", imageA); sign(d, "new"); return d; }, {"old", "new"}, Refusal::None},
        {"rotation: old key, old removed", [&] { auto d = makeRelease("rot4", imageA); sign(d, "old"); return d; }, {"new"}, Refusal::KeyUntrusted},
        {"rotation: new key, new not yet trusted", [&] { auto d = makeRelease("rot5", imageA); sign(d, "new"); return d; }, {"old"}, Refusal::KeyUntrusted},
        {"no keys, unsigned", [&] { auto d = makeRelease("nokeys", imageA); fs::remove(d / "SHA256SUMS"); return d; }, {}, Refusal::None},
        {"no keys, manifest still checked", [&] { auto d = makeRelease("nokeysdiff", imageA); writeFile(d / "image.bin", imageB); return d; },
         {}, Refusal::ManifestMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path package = c.build();
        const PackageVerdict verdict = verify(package, trusting(c.trusted));
        // Comparing codes as text makes a failure print the two reason codes; the std::string
        // keeps this from being a comparison of pointers.
        EXPECT_EQ(refusalCode(verdict.refusal), std::string(refusalCode(c.want))) << verdict.message;
        EXPECT_EQ(verdict.accepted, c.want == Refusal::None);
        // A package accepted with no trusted keys must not be reported as signed.
        EXPECT_EQ(verdict.signedPackage, c.want == Refusal::None && !c.trusted.empty());
        EXPECT_FALSE(verdict.message.empty());
    }
}

TEST_F(SignedPackage, ReportsTheSignerAndEveryFile)
{
    const fs::path d = makeRelease("signer", "image");
    sign(d, "new");
    // Both keys are trusted, so the verdict has to name the one that signed and not simply the
    // first loaded.
    const auto verdict = verify(d, trusting({"old", "new"}));
    ASSERT_TRUE(verdict.accepted) << verdict.message;
    EXPECT_EQ(verdict.signerKeyId, keyId("new"));
    EXPECT_EQ(verdict.trustedComment, "release 1.0.0.3");
    EXPECT_EQ(verdict.validSignatures, 1);
    ASSERT_EQ(verdict.files.size(), 2u);
    // The files come in manifest order, the order in which makeRelease passes them to
    // writeManifest.
    EXPECT_EQ(verdict.files[0].name, "UpDateMng.txt");
    EXPECT_EQ(verdict.files[1].name, "image.bin");

    // The image replaced by other bytes: the file is named with its state.
    writeFile(d / "image.bin", "other image");
    const auto refused = verify(d, trusting({"new"}));
    // A refusal still lists both files, so the one at fault can be pointed out.
    ASSERT_EQ(refused.files.size(), 2u);
    EXPECT_EQ(refused.files[1].state, FileState::Differs);
    EXPECT_NE(refused.message.find("image.bin"), std::string::npos);
}

TEST_F(SignedPackage, AnUnreadableKeyFileIsSkippedButKeepsSignaturesRequired)
{
    const fs::path d = makeRelease("badkey", "image");
    sign(d, "old");
    const fs::path trusted = trusting({});
    // The comment line is well formed and the second line is not a key, so the file is found as a
    // key file and then fails to parse.
    writeFile(trusted / "broken.pub", "untrusted comment: minisign public key\nnot-a-key\n");
    writeFile(trusted / "notes.txt", "not a key file: ignored");

    const TrustedKeys keys = loadTrustedKeys({trusted});
    EXPECT_TRUE(keys.keys.empty());
    // One problem, not two: notes.txt lacks the .pub ending and is passed over without a report.
    ASSERT_EQ(keys.problems.size(), 1u);
    EXPECT_EQ(keys.problems[0].file.filename(), "broken.pub");

    // The broken file is never trusted, and does not turn the check off either.
    EXPECT_EQ(verifyPackage(readPackageFolder(d.string()), keys).refusal, Refusal::KeyUntrusted);
    // broken.pub stays in the folder, so the acceptance below shows that one bad key file does not
    // block a good one.
    fs::copy_file(pub("old"), trusted / "old.pub");
    EXPECT_TRUE(verify(d, trusted).accepted);
}

TEST_F(SignedPackage, DigestsComeFromTheBytesTheCallerHolds)
{
    // The image is read once by the caller; the check uses the digest of those bytes, so a
    // file swapped on disk afterwards cannot pass for the checked one.
    const fs::path d = makeRelease("held", "the image");
    sign(d, "old");
    // The digests are taken here, before the file on disk is replaced.
    PackageInput input = readPackageFolder(d.string());
    writeFile(d / "image.bin", "swapped");
    // Accepted although image.bin now holds other bytes: verifyPackage compares the manifest with
    // the digests in input and does not read the image again.
    EXPECT_TRUE(verifyPackage(input, loadTrustedKeys({trusting({"old"})})).accepted);
    // Changing the held digest alone is enough for a refusal, while the manifest and its signature
    // are still good.
    input.sha256ByName["image.bin"] = std::string(64, '0');
    EXPECT_EQ(verifyPackage(input, loadTrustedKeys({trusting({"old"})})).refusal, Refusal::ManifestMismatch);
}
