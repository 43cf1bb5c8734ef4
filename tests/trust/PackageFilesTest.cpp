// A package's own files as an adversary leaves them: a FIFO, a link to a device, a file far
// over its cap, a manifest of huge files. Each is refused with its reason before anything
// blocks or any listed file is hashed, and no unsigned manifest is hashed while keys are
// trusted.
#include "app/PackageFolder.h"
#include "tests/common/ScratchFolder.h"
#include "tests/common/SignedPackages.h"
#include "trust/TrustedKeys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using namespace vlxtrust;

namespace {

// Runs real package folders through openPackageFolder and verifyPackage. package() lays down a
// sound base, a case then spoils one part of it, and trusting() makes the key folder to check it
// against. The suite shares one MinisignKeys object; packages, key folders and the huge file live
// in the scratch folder of each test.
class PackageFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_keys = new testsupport::MinisignKeys; }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    // A package naming image.bin, with no manifest.
    fs::path package(const std::string& name)
    {
        const fs::path dir = m_scratch.path() / name;
        fs::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a case replaces or resizes it.
        std::ofstream(dir / "UpDateMng.txt") << "#T#:VLX730\n#V#:1.0.0.3\n#F#:image.bin\n#N# 1\n#X# 2\n#Y# 3\n";
        std::ofstream(dir / "image.bin") << "the image";
        return dir;
    }
    // SHA256SUMS listing 20 links to one sparse 1 GiB file: reading it would take seconds.
    void listHugeFiles(const fs::path& dir)
    {
        const fs::path huge = m_scratch.path() / "huge.bin";
        // Made by the first call and shared by later ones. resize_file needs an existing file,
        // hence the empty one; it then grows to 1 << 30 = 1073741824 bytes without any being
        // written.
        if (!fs::exists(huge)) {
            std::ofstream(huge).flush();
            fs::resize_file(huge, uint64_t{1} << 30);
        }
        // Closed when the function returns, so the manifest is whole by the time a case signs it.
        std::ofstream sums(dir / "SHA256SUMS");
        for (int i = 0; i < 20; ++i) {
            fs::create_symlink(huge, dir / ("part" + std::to_string(i) + ".bin"));
            // 64 hex digits make a well-formed line, so the manifest parses and the files behind
            // it are what gets judged.
            sums << std::string(64, 'a') << "  part" << i << ".bin\n";
        }
    }
    fs::path trusting(const std::vector<std::string>& keys)
    {
        // The counter gives each call a new folder, so keys trusted by one case do not carry over
        // to the next.
        const fs::path dir = m_scratch.path() / ("trusted-" + std::to_string(m_trustFolders++));
        s_keys->trustIn(dir, keys);
        return dir;
    }

    testsupport::ScratchFolder m_scratch{"vlx-package-files"};
    int m_trustFolders = 0;
    static testsupport::MinisignKeys* s_keys;
};
testsupport::MinisignKeys* PackageFiles::s_keys = nullptr;

void makeFifo(const fs::path& path)
{
    // mkfifo fails if the name exists. remove does not mind a missing file, so this serves both
    // UpDateMng.txt, which package() wrote, and notes.txt, which it did not.
    fs::remove(path);
    // Nothing opens the writing end, so an ordinary blocking open for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

} // namespace

TEST_F(PackageFiles, HostileFilesAreRefusedWithTheirReasonAndNothingListedIsHashedFirst)
{
    const struct Case {
        const char* what;
        std::function<void(const fs::path&)> build;
        std::vector<std::string> trusted;
        Refusal want;
        const char* why;        // part of the message
        bool hashes = false;    // listed files may be looked at (never when the signature fails)
    } cases[] = {
        {"control file is a FIFO", [](const fs::path& d) { makeFifo(d / "UpDateMng.txt"); }, {}, Refusal::ControlFileUnusable,
         "is a FIFO, not a regular file"},
        {"control file links to /dev/zero",
         [](const fs::path& d) { fs::remove(d / "UpDateMng.txt"); fs::create_symlink("/dev/zero", d / "UpDateMng.txt"); },
         {"old"}, Refusal::ControlFileUnusable, "is a character device"},
        {"control file over its cap", [](const fs::path& d) { fs::resize_file(d / "UpDateMng.txt", 2u << 20); }, {},
         Refusal::ControlFileUnusable, "is larger than 1048576 bytes"},
        {"SHA256SUMS is a FIFO, no key trusted", [](const fs::path& d) { makeFifo(d / "SHA256SUMS"); }, {},
         Refusal::ManifestMismatch, "is a FIFO"},
        {"SHA256SUMS over its cap, no key trusted",
         [](const fs::path& d) { std::ofstream(d / "SHA256SUMS").flush(); fs::resize_file(d / "SHA256SUMS", 2u << 20); },
         {}, Refusal::ManifestMismatch, "is larger than 1048576 bytes"},
        {"signature is a folder",
         [](const fs::path& d) { testsupport::MinisignKeys::writeManifest(d, "UpDateMng.txt image.bin");
                                 // The manifest is present and only its signature cannot be read,
                                 // so the refusal is SignatureInvalid and not SignatureMissing.
                                 fs::create_directory(d / "SHA256SUMS.minisig"); },
         {"old"}, Refusal::SignatureInvalid, "is a folder"},
        {"unsigned manifest of huge files, a key trusted", [&](const fs::path& d) { listHugeFiles(d); }, {"old"},
         Refusal::SignatureMissing, "no signature"},
        {"manifest of huge files signed by an untrusted key",
         [&](const fs::path& d) { listHugeFiles(d); s_keys->sign(d, "other"); }, {"old"}, Refusal::KeyUntrusted,
         "not trusted"},
        {"manifest of huge files, no key trusted", [&](const fs::path& d) { listHugeFiles(d); }, {},
         Refusal::ManifestMismatch, "part0.bin is listed in SHA256SUMS but cannot be used", true},
        {"a listed file is a FIFO, no key trusted",
         [](const fs::path& d) { makeFifo(d / "notes.txt");
                                 std::ofstream(d / "SHA256SUMS") << std::string(64, 'a') << "  notes.txt\n"; },
         {}, Refusal::ManifestMismatch, "is a FIFO", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh folder p0, p1 and so on, and so sees only its own damage.
        const fs::path dir = package("p" + std::to_string(n++));
        c.build(dir);
        PackageInput input = openPackageFolder(dir);
        int looked = 0;
        // Counts the calls and passes them on. The init-capture copies the original function
        // before the assignment replaces it; calling input.digestOfFile inside the lambda would
        // call the lambda itself without end.
        input.digestOfFile = [&, inner = input.digestOfFile](const std::string& name) {
            ++looked;
            return inner(name);
        };
        const PackageVerdict verdict = verifyPackage(input, loadTrustedKeys({trusting(c.trusted)}));
        EXPECT_EQ(refusalCode(verdict.refusal), std::string(refusalCode(c.want))) << verdict.message;
        EXPECT_NE(verdict.message.find(c.why), std::string::npos) << verdict.message;
        // Where hashes is true the count is left open, since with no trusted key the listed files
        // are looked at.
        if (!c.hashes) {
            EXPECT_EQ(looked, 0);
        }
        // rfind with position 0 tests for the prefix "part", the names listHugeFiles gives. Each
        // such file that is reported must be Unusable, a state apart from a digest that was
        // computed and differs. Cases without such files check nothing here.
        for (const auto& file : verdict.files) {
            if (file.name.rfind("part", 0) == 0) {
                EXPECT_EQ(file.state, FileState::Unusable) << file.name;
            }
        }
    }
}
