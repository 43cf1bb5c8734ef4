// Run locks on files: exclusive across open files and processes, released by closing or by
// the death of the holder, never fooled by what already lies in the lock folder.
#include "platform/FileUnitLocks.h"
#include "platform/UniqueFd.h"

#include "tests/common/AnotherUser.h"
#include "tests/common/ScratchFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>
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
    const vlx::UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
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
}

// What lies in a usable shared folder under a unit's lock name and cannot serve as its lock
// file makes the unit's lock Unusable, with that file named, and never sends the run to a
// private folder: another user's run would still lock the shared file, and both would take
// the unit.
TEST_F(UnitLockFolder, UnusableLockFileIsReportedAndNeverSidestepped)
{
    ASSERT_EQ(std::getenv("VLX730_LOCK_DIR"), nullptr);
    const std::string victim = m_dir + "/victim";
    std::ofstream(victim) << "keep";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"symbolic link", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }, "a symbolic link"},
        {"dangling link", [&](const std::string& p) { std::filesystem::create_symlink(m_dir + "/nowhere", p); },
         "a symbolic link"},
        // A FIFO would block a plain open for good.
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "a FIFO"},
        {"folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "a folder"},
    };
    // Root opens any file, so an unreadable one only stands in the way of other users.
    if (::geteuid() != 0)
        cases.push_back({"unreadable file", [](const std::string& p) {
                             std::ofstream(p) << "";
                             ASSERT_EQ(::chmod(p.c_str(), 0), 0);
                         },
                         "not readable by this user"});

    const std::string runtime = m_dir + "/runtime";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    vlx::FileUnitLocks locks(m_dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string identity = std::string("UNIT-") + c.name;
        const std::string path = lockPath(identity).string();
        c.plant(path);
        for (const bool shared : {false, true}) {
            vlx::UnitLockProblem problem;
            std::unique_ptr<HeldUnitLock> held;
            const auto result = shared ? locks.tryLock(identity, held, &problem)
                                       : vlx::tryLockInFolder(m_dir, identity, held, &problem);
            EXPECT_EQ(result, UnitLockResult::Unusable);
            EXPECT_FALSE(held);
            EXPECT_EQ(problem.path, path);
            EXPECT_EQ(problem.reason, c.reason);
        }
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime));
    EXPECT_EQ(testsupport::readFile(victim), "keep");
    if (oldXdg) ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

// Only a shared folder that is itself of no use sends the lock to the user's own folder.
TEST_F(UnitLockFolder, UnusableSharedFolderFallsBackToThePrivateOne)
{
    ASSERT_EQ(std::getenv("VLX730_LOCK_DIR"), nullptr);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    std::vector<Case> cases = {
        {"missing", [](const std::string&) {}},
        {"a file", [](const std::string& p) { std::ofstream(p) << "x"; }},
    };
    if (::geteuid() != 0) {
        cases.push_back({"not searchable", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0600), 0); }});
        // The lock file is not there and cannot be made.
        cases.push_back({"read-only", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0555), 0); }});
    }
    const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = m_dir + "/shared-" + c.name;
        const std::string runtime = m_dir + "/runtime-" + c.name;
        c.make(shared);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        vlx::FileUnitLocks locks(shared);
        std::unique_ptr<HeldUnitLock> held;
        vlx::UnitLockProblem shown;
        EXPECT_EQ(vlx::tryLockInFolder(shared, "00012AB3", held, &shown), UnitLockResult::Failed);
        EXPECT_EQ(shown.path, shared);
        EXPECT_EQ(locks.tryLock("00012AB3", held), UnitLockResult::Acquired);
        EXPECT_TRUE(std::filesystem::exists(runtime + "/vlx730-00012AB3.lock"));
    }
    if (oldXdg) ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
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
        uid_t owner = 0;   // 0: this user's
    };
    std::vector<Case> cases = {Case{0700, UnitLockResult::Acquired}, Case{0770, UnitLockResult::Failed},
                               Case{0777, UnitLockResult::Failed}};
    // One that another user made for this user, closed as it may look.
    if (testsupport::canActAsAnotherUser())
        cases.push_back(Case{0700, UnitLockResult::Failed, testsupport::kAnotherUser});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " of user " + std::to_string(c.owner));
        const std::string runtime = m_dir + "/runtime-" + std::to_string(c.mode) + "-" + std::to_string(c.owner);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(runtime.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(runtime.c_str(), c.owner, c.owner), 0);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        std::unique_ptr<HeldUnitLock> held;
        EXPECT_EQ(locks.tryLock("00012AB3", held), c.expected);
        EXPECT_EQ(std::filesystem::exists(runtime + "/vlx730-00012AB3.lock"), c.expected == UnitLockResult::Acquired);
    }
    if (oldXdg) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

// Where another user could remove or rename a held lock file, a second run would make a new
// one and take the unit too: such a folder fails the lock, and the lock is not moved to a
// private folder instead (the runs of the users who write there would still meet in it).
TEST_F(UnitLockFolder, AFolderWhereOthersCouldRemoveAHeldLockIsRefused)
{
    ASSERT_EQ(std::getenv("VLX730_LOCK_DIR"), nullptr);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;   // 0: this user's
        UnitLockResult expected;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"sticky and open to all, as /run/lock", 01777, 0, UnitLockResult::Acquired, ""},
        {"this user's own", 0755, 0, UnitLockResult::Acquired, ""},
        {"open to all without the sticky bit", 0777, 0, UnitLockResult::Failed, "without the sticky bit"},
        {"open to its group without the sticky bit", 0775, 0, UnitLockResult::Failed, "without the sticky bit"},
    };
    if (testsupport::canActAsAnotherUser()) {
        cases.push_back({"another user's, even sticky", 01777, testsupport::kAnotherUser, UnitLockResult::Failed,
                         "folder belongs to user 65534"});
        cases.push_back({"another user's, closed to others", 0755, testsupport::kAnotherUser, UnitLockResult::Failed,
                         "folder belongs to user 65534"});
    }
    const char* oldXdg = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shared = m_dir + "/shared-" + std::to_string(&c - cases.data());
        const std::string runtime = shared + "-runtime";
        ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
        if (c.owner != 0) {
            ASSERT_EQ(::chown(shared.c_str(), c.owner, c.owner), 0);
        }
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        vlx::FileUnitLocks locks(shared);
        std::unique_ptr<HeldUnitLock> held;
        vlx::UnitLockProblem problem;
        EXPECT_EQ(locks.tryLock("00012AB3", held, &problem), c.expected);
        EXPECT_EQ(static_cast<bool>(held), c.expected == UnitLockResult::Acquired);
        if (c.expected != UnitLockResult::Acquired) {
            EXPECT_EQ(problem.path, shared);
            EXPECT_NE(problem.reason.find(c.reason), std::string::npos) << problem.reason;
            EXPECT_TRUE(std::filesystem::is_empty(shared));
        }
        EXPECT_TRUE(std::filesystem::is_empty(runtime));
    }
    if (oldXdg) ::setenv("XDG_RUNTIME_DIR", savedXdg.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

// Another login on the station shares the lock folder (sticky, open to all, as /run/lock).
// Its runs and this user's meet on one lock file whoever made it; what it leaves under a
// unit's name is never written to, and a link it plants is not followed. It can keep a unit
// from being updated by holding its lock (Busy, with nothing sent); it cannot take a unit
// this user's run holds.
TEST_F(UnitLockFolder, AnotherUserMeetsTheSameLockAndCannotTakeOrBreakIt)
{
    if (!testsupport::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(::chmod(m_dir.c_str(), 0755), 0);
    const std::string shared = m_dir + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const auto lockOf = [&](const std::string& identity) { return shared + "/" + vlx::unitLockFileName(identity); };
    const auto probeShared = [&](const std::string& identity) {
        std::unique_ptr<HeldUnitLock> held;
        return vlx::tryLockInFolder(shared, identity, held);
    };
    const auto theirProbe = [&](const std::string& identity) {
        return testsupport::asAnotherUser([&] { return static_cast<int>(probeShared(identity)); });
    };

    // A lock file the other user's run made (and let go) serves this user's run, unwritten.
    ASSERT_EQ(theirProbe("UNIT-A"), static_cast<int>(UnitLockResult::Acquired));
    {
        std::unique_ptr<HeldUnitLock> held;
        EXPECT_EQ(vlx::tryLockInFolder(shared, "UNIT-A", held), UnitLockResult::Acquired);
        // While this user's run holds it, the other user's run finds the unit busy.
        EXPECT_EQ(theirProbe("UNIT-A"), static_cast<int>(UnitLockResult::Busy));
    }
    struct stat st {};
    ASSERT_EQ(::stat(lockOf("UNIT-A").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, testsupport::kAnotherUser);
    EXPECT_EQ(st.st_size, 0);

    // A lock this user's run made is the other user's lock as well, and the other user
    // cannot remove it while it is held (the folder is sticky).
    {
        std::unique_ptr<HeldUnitLock> held;
        ASSERT_EQ(vlx::tryLockInFolder(shared, "UNIT-B", held), UnitLockResult::Acquired);
        EXPECT_EQ(testsupport::errnoAsAnotherUser([&] { return ::unlink(lockOf("UNIT-B").c_str()) == 0; }), EPERM);
        EXPECT_EQ(theirProbe("UNIT-B"), static_cast<int>(UnitLockResult::Busy));
    }

    // The other user's run holds a unit: this user's run is refused, until it lets go.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    const vlx::UniqueFd readyRead(ready[0]), readyWrite(ready[1]);
    ASSERT_EQ(::pipe(release), 0);
    const vlx::UniqueFd releaseRead(release[0]), releaseWrite(release[1]);
    const pid_t holder = testsupport::startAsAnotherUser([&] {
        std::unique_ptr<HeldUnitLock> held;
        const char got = vlx::tryLockInFolder(shared, "UNIT-C", held) == UnitLockResult::Acquired ? '1' : '0';
        if (::write(ready[1], &got, 1) != 1) return 1;
        char go = 0;
        return ::read(release[0], &go, 1) == 1 ? 0 : 1;
    });
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, '1');
    EXPECT_EQ(probeShared("UNIT-C"), UnitLockResult::Busy);
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    EXPECT_EQ(testsupport::waitForAnotherUser(holder), 0);
    EXPECT_EQ(probeShared("UNIT-C"), UnitLockResult::Acquired);

    // A link the other user plants under a unit's name is not followed: this user's file is
    // neither locked through it nor changed.
    const std::string mine = m_dir + "/mine";
    std::ofstream(mine) << "keep";
    ASSERT_EQ(testsupport::errnoAsAnotherUser([&] { return ::symlink(mine.c_str(), lockOf("UNIT-D").c_str()) == 0; }),
              0);
    vlx::UnitLockProblem problem;
    std::unique_ptr<HeldUnitLock> held;
    EXPECT_EQ(vlx::tryLockInFolder(shared, "UNIT-D", held, &problem), UnitLockResult::Unusable);
    EXPECT_EQ(problem.reason, "a symbolic link");
    EXPECT_EQ(testsupport::readFile(mine), "keep");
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
