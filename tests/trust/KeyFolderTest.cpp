// Trusted-key folders as roots of trust: only a folder that does not exist holds no key;
// one that cannot be looked at, or that someone besides its owner (or root) may change,
// refuses every package instead of letting it through unsigned.
#include "tests/common/ScratchFolder.h"
#include "tests/common/SignedPackages.h"
#include "trust/PackagePolicy.h"
#include "trust/TrustedKeys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vlxtrust;

namespace {

// Builds key folders on disk, loads them with loadTrustedKeys and hands the result, with an empty
// PackageInput, to verifyPackage. The suite shares one MinisignKeys object, while each test has a
// fixture, and so a scratch folder, of its own. The cases of one test work in the same scratch
// folder, so their names must not clash.
class KeyFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_keys = new testsupport::MinisignKeys; }
    static void TearDownTestSuite()
    {
        delete s_keys;
        s_keys = nullptr;
    }

    // A folder of mode 0755 holding old.pub (mode 0644).
    fs::path safeFolder(const std::string& name)
    {
        const fs::path dir = m_scratch.path() / name;
        fs::create_directories(dir);
        // Set outright because create_directories applies the umask: with 0002 the folder would
        // come out as 0775, which the cases below expect to be refused. Parents such as
        // "open-parent" are not touched here and keep the mode they have.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        fs::copy_file(s_keys->pub("old"), dir / "old.pub", fs::copy_options::overwrite_existing);
        fs::permissions(dir / "old.pub", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read);
        return dir;
    }
    // Only joins the name and creates nothing, so path("none") stays an absent folder.
    fs::path path(const std::string& name) const { return m_scratch.path() / name; }

    testsupport::ScratchFolder m_scratch{"vlx-key-folder"};
    static testsupport::MinisignKeys* s_keys;
};
testsupport::MinisignKeys* KeyFolder::s_keys = nullptr;

} // namespace

TEST_F(KeyFolder, OnlyAnAbsentFolderMeansNoKeyAndAnUnsafeOneRefusesEveryPackage)
{
    // chmod ignores the umask and can set the sticky bit. ASSERT_EQ needs a function returning
    // void, and a failure leaves only this lambda, not the test.
    const auto mode = [](const fs::path& p, mode_t m) { ASSERT_EQ(::chmod(p.c_str(), m), 0) << p; };
    const struct Case {
        const char* what;
        // Runs in the loop below, not while the table is filled, so a failure while building is
        // reported under its case's name.
        std::function<std::vector<fs::path>()> build;
        size_t keys;
        const char* unusable;   // part of the reason; null: the keys can be used
    } cases[] = {
        {"absent folder", [&] { return std::vector{path("none")}; }, 0, nullptr},
        {"the path itself is a file",
         [&] { std::ofstream(path("plain")) << "x"; return std::vector{path("plain")}; }, 0, nullptr},
        {"safe folder", [&] { return std::vector{safeFolder("safe")}; }, 1, nullptr},
        {"key file linked from a safe folder",
         [&] { const auto store = safeFolder("store"); const auto dir = safeFolder("linked");
               // The copied key has to go first, since create_symlink fails on a name that exists.
               // The one key then counted can only have come through the link.
               fs::remove(dir / "old.pub"); fs::create_symlink(store / "old.pub", dir / "old.pub");
               return std::vector{dir}; },
         1, nullptr},
        {"a loop of links on its path",
         [&] { fs::create_symlink(path("loop-b"), path("loop-a")); fs::create_symlink(path("loop-a"), path("loop-b"));
               // loop-a and loop-b point at each other, so the lookup fails with an error other
               // than "does not exist" and must not pass for an absent folder.
               return std::vector{path("loop-a") / "trusted-keys"}; },
         0, "Too many levels of symbolic links"},
        {"a file where a folder on its path should be",
         [&] { std::ofstream(path("file")) << "x"; return std::vector{path("file") / "trusted-keys"}; }, 0,
         "Not a directory"},
        {"folder writable by its group",
         [&] { const auto dir = safeFolder("group"); mode(dir, 0775); return std::vector{dir}; }, 0, "mode 0775"},
        {"folder anyone may add to (sticky)",
         [&] { const auto dir = safeFolder("sticky"); mode(dir, 01777); return std::vector{dir}; }, 0, "mode 1777"},
        {"key file writable by its group",
         [&] { const auto dir = safeFolder("groupfile"); mode(dir / "old.pub", 0664); return std::vector{dir}; }, 0,
         "mode 0664"},
        {"key file is a FIFO",
         [&] { const auto dir = safeFolder("fifo"); ::mkfifo((dir / "new.pub").c_str(), 0644); return std::vector{dir}; },
         0, "is a FIFO"},
        {"key file is a folder",
         [&] { const auto dir = safeFolder("dirkey"); fs::create_directory(dir / "new.pub"); return std::vector{dir}; }, 0,
         "is a folder"},
        {"key file is a dangling link",
         [&] { const auto dir = safeFolder("dangling"); fs::create_symlink(path("gone.pub"), dir / "new.pub");
               // The good old.pub still lies beside the dangling new.pub, yet no key is expected:
               // one unusable key file discards the others too.
               return std::vector{dir}; },
         0, "No such file"},
        {"key file linked into a folder anyone may write to",
         [&] { const auto open = safeFolder("open"); mode(open, 0777); const auto dir = safeFolder("tolink");
               // The linking folder and the key file both have good modes. Only the folder the
               // link leads into is 0777, so the check has to follow the link and look at where
               // the target lies.
               fs::remove(dir / "old.pub"); fs::create_symlink(open / "old.pub", dir / "old.pub");
               return std::vector{dir}; },
         0, "mode 0777"},
        {"the path itself is a link to nothing",
         [&] { fs::create_symlink(path("unmounted"), path("keys-link")); return std::vector{path("keys-link")}; }, 0,
         "does not exist"},
        {"a folder on its path is a link to nothing",
         [&] { fs::create_symlink(path("unmounted"), path("etc-link")); return std::vector{path("etc-link") / "keys"}; },
         0, "does not exist"},
        {"safe folder in a folder anyone may rename it in",
         [&] { fs::create_directory(path("open-parent")); mode(path("open-parent"), 0777);
               // The parent gets its mode first, and safeFolder then leaves it alone because it
               // exists. The key folder itself is 0755, so the 0777 in the reason is the parent's.
               return std::vector{safeFolder("open-parent/keys")}; },
         0, "mode 0777"},
        {"absent folder in a folder anyone may rename it in",
         [&] { fs::create_directory(path("emptied")); mode(path("emptied"), 0777);
               // Unlike path("none"), absence proves nothing here: whoever may write to the parent
               // could have moved the folder away.
               return std::vector{path("emptied") / "keys"}; },
         0, "mode 0777"},
        {"safe folder linked from a folder anyone may rename it in",
         [&] { const auto dir = safeFolder("open-to-all/keys"); mode(path("open-to-all"), 0777);
               // The link itself stands in the scratch folder. The 0777 folder appears only on the
               // resolved path, so the parents of the link's target count as well.
               fs::create_symlink(dir, path("keys-behind-link")); return std::vector{path("keys-behind-link")}; },
         0, "mode 0777"},
        {"safe folder in a sticky folder",
         [&] { fs::create_directory(path("tmp-like")); mode(path("tmp-like"), 01777);
               // In a sticky folder only the owner of an entry, the owner of the folder or root
               // may rename the entry, so a 01777 parent is accepted. As the key folder itself,
               // 01777 is refused above, because anyone could add a key.
               return std::vector{safeFolder("tmp-like/keys")}; },
         1, nullptr},
        {"a good folder, then an unsafe one",
         [&] { const auto bad = safeFolder("second"); mode(bad, 0777); return std::vector{safeFolder("first"), bad}; }, 0,
         "mode 0777"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TrustedKeys keys = loadTrustedKeys(c.build());
        // Checked before the branch, so it holds for unusable folders too: in the last case the
        // key of the good first folder must not be kept.
        EXPECT_EQ(keys.keys.size(), c.keys);
        // An unsigned package: accepted only when no key is trusted and the folders can be used.
        const PackageVerdict verdict = verifyPackage(PackageInput{}, keys);
        if (!c.unusable) {
            EXPECT_FALSE(keys.unusable) << keys.unusable->why;
            // With no key the unsigned package passes (0 == 0 is true); with the one key of "safe
            // folder" it must be refused (1 == 0 is false).
            EXPECT_EQ(verdict.accepted, c.keys == 0) << verdict.message;
            continue;
        }
        // An ASSERT because the lines below dereference the reason; a failure here ends the test,
        // later cases included.
        ASSERT_TRUE(keys.unusable);
        EXPECT_NE(keys.unusable->why.find(c.unusable), std::string::npos) << keys.unusable->why;
        EXPECT_EQ(verdict.refusal, Refusal::KeysUnusable);
        EXPECT_EQ(refusalCode(verdict.refusal), std::string("trusted-keys-unusable"));
        EXPECT_NE(verdict.message.find(keys.unusable->why), std::string::npos) << verdict.message;
    }
}

// Root may create a folder that belongs to someone else; any other user may not.
TEST_F(KeyFolder, AFolderOrKeyFileOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const uid_t stranger = 4242;
    const auto folder = safeFolder("theirs");
    // The mode stays 0755, so the owner is all that can be objected to. chown takes a bare number,
    // and no account with that ID has to exist.
    ASSERT_EQ(::chown(folder.c_str(), stranger, 0), 0);
    auto keys = loadTrustedKeys({folder});
    ASSERT_TRUE(keys.unusable);
    EXPECT_NE(keys.unusable->why.find("belongs to user 4242"), std::string::npos) << keys.unusable->why;

    const auto mine = safeFolder("mine");
    // Here the folder keeps its owner and only the key file changes hands. The reported path must
    // therefore name the file, not the folder.
    ASSERT_EQ(::chown((mine / "old.pub").c_str(), stranger, 0), 0);
    keys = loadTrustedKeys({mine});
    ASSERT_TRUE(keys.unusable);
    EXPECT_EQ(keys.unusable->path, mine / "old.pub");
}

// A vendor key in a folder the user may not enter: that is no "no key".
TEST_F(KeyFolder, AFolderThatCannotBeEnteredIsNoAbsentFolder)
{
    if (::geteuid() == 0) GTEST_SKIP() << "root enters a folder of mode 0000 anyway";
    const auto closed = path("closed");
    safeFolder("closed/trusted-keys");
    // Without search permission on the parent, the system cannot tell whether trusted-keys exists;
    // the lookup fails with "Permission denied".
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    const TrustedKeys keys = loadTrustedKeys({closed / "trusted-keys"});
    ::chmod(closed.c_str(), 0700);
    // The mode is restored before this line because a failed ASSERT returns at once and would
    // leave behind a folder that its owner cannot enter.
    ASSERT_TRUE(keys.unusable);
    EXPECT_NE(keys.unusable->why.find("Permission denied"), std::string::npos) << keys.unusable->why;
    EXPECT_NE(keys.unusable->why.find((closed / "trusted-keys").string()), std::string::npos) << keys.unusable->why;
    EXPECT_EQ(verifyPackage(PackageInput{}, keys).refusal, Refusal::KeysUnusable);
}
