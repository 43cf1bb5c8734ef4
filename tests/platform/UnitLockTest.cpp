// Run locks on files: exclusive across open files and processes, released by closing or by
// the death of the holder, never fooled by what already lies in the lock folder.
#include "platform/FileUnitLocks.h"

#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using vlx::HeldUnitLock;
using vlx::UnitLockResult;

class UnitLockFolder : public ::testing::Test {
protected:
    UnitLockResult tryLock(const std::string& identity, std::unique_ptr<HeldUnitLock>& held)
    {
        return vlx::tryLockInFolder(m_dir, identity, held);
    }
    UnitLockResult probe(const std::string& identity)
    {
        std::unique_ptr<HeldUnitLock> held;
        return tryLock(identity, held);
    }
    std::filesystem::path lockPath(const std::string& identity) const
    {
        return std::filesystem::path(m_dir) / vlx::unitLockFileName(identity);
    }

    testsupport::ScratchFolder m_scratch{"vlx-lock"};
    const std::string m_dir = m_scratch.path().string();
};

TEST_F(UnitLockFolder, OneHolderPerUnitUntilReleased)
{
    std::unique_ptr<HeldUnitLock> first;
    ASSERT_EQ(tryLock("00012AB3", first), UnitLockResult::Acquired);
    // A second open of the same file in this very process is refused as well: that is what
    // keeps a second dialog in one process away from the unit.
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Busy);
    EXPECT_EQ(probe("00012AB4"), UnitLockResult::Acquired);
    first.reset();
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Acquired);
    // The file stays behind and blocks nobody.
    EXPECT_TRUE(std::filesystem::exists(lockPath("00012AB3")));
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Acquired);
}

TEST_F(UnitLockFolder, KilledHolderReleasesTheLock)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::unique_ptr<HeldUnitLock> held;
        const char ok = tryLock("00012AB3", held) == UnitLockResult::Acquired ? '1' : '0';
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Busy);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Acquired);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(UnitLockFolder, RefusesWhatIsNotAPlainFile)
{
    const std::string victim = m_dir + "/victim";
    std::ofstream(victim) << "keep";
    std::filesystem::create_symlink(victim, lockPath("LINKED"));
    EXPECT_EQ(probe("LINKED"), UnitLockResult::Failed);
    EXPECT_EQ(std::filesystem::file_size(victim), 4u);

    // A FIFO would block a plain open for good.
    ASSERT_EQ(::mkfifo(lockPath("FIFO").c_str(), 0644), 0);
    EXPECT_EQ(probe("FIFO"), UnitLockResult::Failed);

    std::filesystem::create_directory(lockPath("DIR"));
    EXPECT_EQ(probe("DIR"), UnitLockResult::Failed);

    std::unique_ptr<HeldUnitLock> none;
    EXPECT_EQ(vlx::tryLockInFolder(m_dir + "/missing", "X", none), UnitLockResult::Failed);
}

TEST_F(UnitLockFolder, LockFileIsReadableByOtherUsersWhateverTheUmask)
{
    const mode_t old = ::umask(077);
    EXPECT_EQ(probe("00012AB3"), UnitLockResult::Acquired);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(lockPath("00012AB3").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Without the shared folder the lock goes to the user's own runtime folder, but only to one
// that nobody else can write to.
TEST_F(UnitLockFolder, FallsBackToAPrivateFolderOnlyWhenItIsSafe)
{
    ASSERT_EQ(std::getenv("VLX730_LOCK_DIR"), nullptr);
    const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = oldXdg ? oldXdg : "";
    vlx::FileUnitLocks locks(m_dir + "/no-such-folder");
    struct Case {
        mode_t mode;
        UnitLockResult expected;
    };
    for (const Case c : {Case{0700, UnitLockResult::Acquired}, Case{0770, UnitLockResult::Failed},
                         Case{0777, UnitLockResult::Failed}}) {
        SCOPED_TRACE(c.mode);
        const std::string runtime = m_dir + "/runtime-" + std::to_string(c.mode);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::unique_ptr<HeldUnitLock> held;
        EXPECT_EQ(locks.tryLock("00012AB3", held), c.expected);
        EXPECT_EQ(std::filesystem::exists(runtime + "/vlx730-00012AB3.lock"), c.expected == UnitLockResult::Acquired);
    }
    if (oldXdg) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(UnitLockFileName, StaysOneSafeNameInTheFolder)
{
    EXPECT_EQ(vlx::unitLockFileName("00012AB3"), "vlx730-00012AB3.lock");
    EXPECT_EQ(vlx::unitLockFileName("../../etc/x y"), "vlx730-..%2F..%2Fetc%2Fx%20y.lock");
    EXPECT_EQ(vlx::unitLockFileName(std::string("a\0b", 3)), "vlx730-a%00b.lock");

    // Long identities are cut to a bounded name, and still tell units apart.
    const std::string longA(300, 'A');
    const std::string longB = std::string(299, 'A') + "B";
    const std::string nameA = vlx::unitLockFileName(longA);
    EXPECT_LE(nameA.size(), 130u);
    EXPECT_NE(nameA, vlx::unitLockFileName(longB));
    const std::string slashes(200, '/');
    EXPECT_EQ(vlx::unitLockFileName(slashes).find('/'), std::string::npos);
}

} // namespace
