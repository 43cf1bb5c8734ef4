/*
 * Launches a child with its output on two pipes and hands back an object that owns the process and
 * the pipes' read ends. The full start makes the pipes, then goes through posix_spawn for a plain
 * program path, or through fork and exec when a descriptor is involved; both routes return 0 or an
 * errno value. Reading does not depend on the process still being there, so lines left in the
 * pipes can be fetched after reaping. Destroying or overwriting the object kills a child not yet
 * reaped and waits for it.
 */
#include "station/WorkerProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace {
void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The parent's ends of the pipes are not inherited by any child, nor block the parent.
bool makePipe(int fds[2])
{
    // When pipe2 fails it leaves fds at -1, so start can close all four without asking which pipe
    // failed. Only the read end becomes non-blocking below: the child's writes still wait when a
    // pipe is full.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
}
} // namespace

std::optional<WorkerProcess> WorkerProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  std::string& error)
{
    return start(program, args, Launch{}, error);
}

std::optional<WorkerProcess> WorkerProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                  const Launch& launch, std::string& error)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (!makePipe(out) || !makePipe(err)) {
        // The message is built before the closes, which could change errno.
        error = std::string("pipe: ") + std::strerror(errno);
        closeFd(out[0]), closeFd(out[1]), closeFd(err[0]), closeFd(err[1]);
        return std::nullopt;
    }
    // The pointers borrow the caller's strings, which outlive the launch; exec needs the null at
    // the end.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (launch.programFd >= 0 || launch.inheritFd >= 0) {
        rc = forkExec(launch, out[1], err[1], argv.data(), pid);
    } else {
        rc = spawn(program, out[1], err[1], argv.data(), pid);
    }
    // The parent must drop its write ends whether or not the launch worked: while one stays open,
    // read never sees the end of that pipe and outputEnded stays false.
    closeFd(out[1]);
    closeFd(err[1]);
    if (rc != 0) {
        error = program + ": " + std::strerror(rc);
        closeFd(out[0]);
        closeFd(err[0]);
        return std::nullopt;
    }
    // From here the object owns the child and both read ends, so its destructor cleans them up.
    WorkerProcess w;
    w.m_pid = pid;
    w.m_out.fd = out[0];
    w.m_err.fd = err[0];
    return w;
}

namespace {
const int kDefaultSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD};
} // namespace

int WorkerProcess::spawn(const std::string& program, int outFd, int errFd, char* const* argv, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Exec resets caught signals by itself but keeps ignored ones ignored, so a parent that
    // ignores SIGPIPE, say, would pass that on without this set.
    for (const int s : kDefaultSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// posix_spawn can neither run an open program file nor pass one descriptor through while
// the others close on exec, so this path forks. Between fork and exec the child of a
// threaded process may only make async-signal-safe calls: everything it needs is prepared
// before the fork. An exec failure comes back as the errno through a close-on-exec pipe.
int WorkerProcess::forkExec(const Launch& launch, int outFd, int errFd, char* const* argv, pid_t& pid)
{
    // Standard input, output and error are 0 to 2; a descriptor to pass on among them
    // would be overwritten.
    if (launch.inheritFd >= 0 && launch.inheritFd <= STDERR_FILENO) return EBADF;
    const int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) return errno;
    int status[2] = {-1, -1};
    if (::pipe2(status, O_CLOEXEC) != 0) {
        const int e = errno;
        ::close(nullFd);
        return e;
    }
    const char* path = argv[0];
    pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int e = 0;
        if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0)
            e = errno;
        // The flag is cleared in the child's copy of the descriptor table only, so the parent's
        // descriptor stays close-on-exec and does not leak into other children.
        if (e == 0 && launch.inheritFd >= 0 && ::fcntl(launch.inheritFd, F_SETFD, 0) != 0) e = errno;
        if (e == 0) {
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            // Defaults go in before the mask is cleared; otherwise one of these signals, held back
            // until then, could run the parent's handler inside the child.
            for (const int sig : kDefaultSignals) ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (launch.programFd >= 0) ::fexecve(launch.programFd, argv, environ);
            else ::execve(path, argv, environ);
            // Reached only when exec failed, since a successful one does not return.
            e = errno;
        }
        (void)!::write(status[1], &e, sizeof e);
        ::_exit(127);
    }
    // Saved before the closes below. The parent's write end of the status pipe has to go too, or
    // the read would wait forever after a successful exec.
    const int forkErrno = errno;
    ::close(nullFd);
    ::close(status[1]);
    if (pid < 0) {
        ::close(status[0]);
        return forkErrno;
    }
    int childErrno = 0;
    ssize_t n = 0;
    // Blocks until the child's exec closes the status pipe (0 bytes, success) or the child sends
    // its errno.
    while ((n = ::read(status[0], &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    ::close(status[0]);
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        // The child is exiting with 127; it is reaped here because no object will own it.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        // Never returns 0 on this path, as start takes 0 for a running child.
        return childErrno != 0 ? childErrno : ECHILD;
    }
    return 0;
}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
{
    *this = std::move(other);
}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept
{
    if (this != &other) {
        // The child held so far is killed and reaped first. The source ends up with pid -1 and no
        // descriptors, so its own destructor does nothing.
        release();
        m_pid = std::exchange(other.m_pid, -1);
        m_reaped = std::exchange(other.m_reaped, false);
        m_out = std::exchange(other.m_out, Pipe{});
        m_err = std::exchange(other.m_err, Pipe{});
    }
    return *this;
}

WorkerProcess::~WorkerProcess()
{
    release();
}

void WorkerProcess::release()
{
    closeFd(m_out.fd);
    closeFd(m_err.fd);
    // A reaped pid may already belong to another process, so it must not be signalled. After
    // SIGKILL the wait blocks until the child is gone, leaving no zombie.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_reaped = false;
}

// Drains the pipe until it is empty or ended, keeping an unfinished line in pending between calls:
// "ab\nc" and later "d\n" give "ab", then "cd".
void WorkerProcess::read(Pipe& pipe, std::vector<std::string>& lines)
{
    if (pipe.fd < 0) return;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(pipe.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // An unexpected read error is treated like the end of the pipe.
        if (n <= 0) {
            // The end: a last line without its newline still counts.
            if (!pipe.pending.empty()) lines.push_back(std::move(pipe.pending));
            // A moved-from string has no guaranteed content, hence the explicit clear.
            pipe.pending.clear();
            closeFd(pipe.fd);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                if (!pipe.cut || !pipe.pending.empty()) lines.push_back(std::move(pipe.pending));
                pipe.pending.clear();
                pipe.cut = false;
            } else if (pipe.pending.size() < kMaxLine) {
                pipe.pending += c;
            } else if (!pipe.cut) {
                lines.push_back(std::move(pipe.pending));
                pipe.pending.clear();
                pipe.cut = true;
            }
        }
    }
}

void WorkerProcess::signal(int sig) const
{
    // The check also keeps kill from getting pid -1, which would address every process we may
    // signal.
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

std::optional<int> WorkerProcess::reap()
{
    if (m_pid <= 0 || m_reaped) return std::nullopt;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    // Covers 0 (still running) and -1 (error) alike. The status is handed out once, and later
    // calls return nothing, so the caller must keep it. It is the raw wait status: on Linux exit
    // code 3 arrives as 768, which WEXITSTATUS turns back into 3.
    if (r != m_pid) return std::nullopt;
    m_reaped = true;
    return status;
}
