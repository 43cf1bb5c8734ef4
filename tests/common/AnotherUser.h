#pragma once
// A second, unprivileged login on the same machine, for tests that play it: `act` runs in a
// forked child that has dropped to uid and gid 65534 (nobody) with no supplementary groups.
// Only root can drop to another user, so the tests that need one skip without root.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace testsupport {

constexpr uid_t kAnotherUser = 65534;

inline bool canActAsAnotherUser() { return ::geteuid() == 0; }

// Starts `act` as the other user in a forked child and returns at once (the child's pid, or
// -1). `act` must not touch the parent's state: it is a fork.
inline pid_t startAsAnotherUser(const std::function<int()>& act)
{
    const pid_t child = ::fork();
    if (child != 0) return child;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kAnotherUser, kAnotherUser, kAnotherUser) != 0 ||
        ::setresuid(kAnotherUser, kAnotherUser, kAnotherUser) != 0)
        ::_exit(255);
    ::_exit(act() & 0xff);
}

// What the child's `act` returned (0..254), or -1 when it could not become the other user or
// did not end normally.
inline int waitForAnotherUser(pid_t child)
{
    if (child < 0) return -1;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// Runs `act` as the other user and waits for it: what it returned, as above.
inline int asAnotherUser(const std::function<int()>& act) { return waitForAnotherUser(startAsAnotherUser(act)); }

// The errno an attempt of the other user ended with: 0 when it succeeded.
inline int errnoAsAnotherUser(const std::function<bool()> attempt)
{
    return asAnotherUser([&] { return attempt() ? 0 : (errno > 0 && errno < 255 ? errno : 254); });
}

} // namespace testsupport
