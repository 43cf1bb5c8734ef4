/*
 * Starts a child with its output and error on pipes, collects what it writes as lines and learns
 * how it ended. start makes the pipes, launches through spawn or forkExec and keeps the read ends.
 * Reading does not block and holds an unfinished line in the pipe's pending text until a later
 * call completes it. Reaping is separate from reading, so a child may be reaped while its pipes
 * still hold output. The process id and the reaped flag together decide whether the child may
 * still be signalled or waited for.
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
struct PipeEnds {
    vlx::UniqueFd read;
    vlx::UniqueFd write;
};

// The parent's ends of the pipes are not inherited by any child, nor block the parent.
std::optional<PipeEnds> makePipe()
{
    int fds[2] = {-1, -1};
    // Close-on-exec is set as the pipe is made: set later, a child started by another thread in
    // between could keep a write end open and the end of output would not come. Only the read end
    // becomes non-blocking, so a child that fills the pipe waits.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return PipeEnds{vlx::UniqueFd(fds[0]), vlx::UniqueFd(fds[1])};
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
    auto out = makePipe();
    // The second pipe is tried only after the first succeeded, so errno below belongs to the call
    // that failed.
    auto err = out ? makePipe() : std::nullopt;
    if (!out || !err) {
        error = std::string("pipe: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The array borrows the strings of program and args, which must outlive the launch. It is
    // built here because allocating memory is not allowed between fork and exec.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = 0;
    if (launch.programFd >= 0 || launch.inheritFd >= 0) {
        rc = forkExec(launch, out->write.get(), err->write.get(), argv.data(), pid);
    } else {
        rc = spawn(program, out->write.get(), err->write.get(), argv.data(), pid);
    }
    // While the parent holds a write end itself, its read never sees the end of the pipe, even
    // after the child has exited.
    out->write.reset();
    err->write.reset();
    if (rc != 0) {
        error = program + ": " + std::strerror(rc);
        return std::nullopt;
    }
    WorkerProcess w;
    w.m_pid = pid;
    w.m_out.fd = std::move(out->read);
    w.m_err.fd = std::move(err->read);
    return w;
}

namespace {
// Exec resets caught signals by itself but keeps ignored ones ignored: a parent that ignores
// SIGPIPE would otherwise hand that on to the child.
const int kDefaultSignals[] = {SIGINT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD};
} // namespace

int WorkerProcess::spawn(const std::string& program, int outFd, int errFd, char* const* argv, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 do not carry close-on-exec, so descriptors 1 and 2 stay open in the
    // program while the original pipe ends close.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : kDefaultSignals) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group whose id is the child's own process id.
    posix_spawnattr_setpgroup(&attr, 0);
    // Each attribute set above takes effect only with its flag here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // posix_spawn returns the error number itself, which start passes to strerror. The program is
    // taken as a path, without a search of PATH.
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
    vlx::UniqueFd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!devNull.valid()) return errno;
    const int nullFd = devNull.get();
    int status[2] = {-1, -1};
    if (::pipe2(status, O_CLOEXEC) != 0) return errno;
    vlx::UniqueFd statusRead(status[0]);
    vlx::UniqueFd statusWrite(status[1]);
    const char* path = argv[0];
    pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        // Holds the first failure; once it is set, the remaining steps and the exec are skipped
        // and the parent gets this number.
        int e = 0;
        if (::dup2(nullFd, STDIN_FILENO) < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errFd, STDERR_FILENO) < 0)
            e = errno;
        // Clearing close-on-exec after the fork changes only the child's descriptor table; the
        // parent's descriptor stays closed to its other children.
        if (e == 0 && launch.inheritFd >= 0 && ::fcntl(launch.inheritFd, F_SETFD, 0) != 0) e = errno;
        if (e == 0) {
            // The handlers go back to default before the mask is emptied, so one of these signals
            // held back until then does not run a handler of the parent in the child.
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (const int sig : kDefaultSignals) ::sigaction(sig, &dfl, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            if (launch.programFd >= 0) ::fexecve(launch.programFd, argv, environ);
            else ::execve(path, argv, environ);
            // Exec returns only when it failed.
            e = errno;
        }
        (void)!::write(statusWrite.get(), &e, sizeof e);
        ::_exit(127);
    }
    // Saved at once, since closing the descriptors below may change errno.
    const int forkErrno = errno;
    devNull.reset();
    // The read below ends only when no write end is left, so the parent's own must be closed
    // first.
    statusWrite.reset();
    if (pid < 0) return forkErrno;
    int childErrno = 0;
    ssize_t n = 0;
    while ((n = ::read(statusRead.get(), &childErrno, sizeof childErrno)) < 0 && errno == EINTR) {
    }
    statusRead.reset();
    // A whole number arrived: the child could not run the program and is exiting. It is reaped
    // here because the caller gets no object that could do so later. No bytes mean that exec
    // closed the pipe and the program runs.
    if (n == static_cast<ssize_t>(sizeof childErrno)) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        // Zero would tell start that the child runs, so a failure is given a nonzero number in any
        // case.
        return childErrno != 0 ? childErrno : ECHILD;
    }
    return 0;
}

// The members have their defaults by now (no child, no pipes), so the release within the
// assignment has nothing to end.
WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
{
    *this = std::move(other);
}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept
{
    if (this != &other) {
        // A child this object still holds is killed and reaped before the other's is taken over.
        // The other is left with process id -1, so its destructor touches nothing.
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
    m_out.fd.reset();
    m_err.fd.reset();
    // Once reaped, the process id may belong to an unrelated process, so it must not be signalled
    // any more. SIGKILL cannot be caught, which is why the wait that follows may block.
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_reaped = false;
}

void WorkerProcess::read(Pipe& pipe, std::vector<std::string>& lines)
{
    if (!pipe.fd.valid()) return;
    char buf[8192];
    // Reads until the pipe is empty for now (EAGAIN) or has ended, so one call after a poll may
    // add many lines or none.
    for (;;) {
        const ssize_t n = ::read(pipe.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // An error other than the two above is treated like the end. Closing the descriptor is
        // what outFd, errFd and outputEnded report.
        if (n <= 0) {
            // The end: a last line without its newline still counts.
            if (!pipe.pending.empty()) lines.push_back(std::move(pipe.pending));
            pipe.pending.clear();
            pipe.fd.reset();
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
    if (m_pid > 0 && !m_reaped) ::kill(m_pid, sig);
}

std::optional<int> WorkerProcess::reap()
{
    // The status is handed out once: a call after a successful one returns nothing, like a call
    // while the child runs.
    if (m_pid <= 0 || m_reaped) return std::nullopt;
    int status = 0;
    // WNOHANG makes this return 0 at once for a running child. The status is the raw one for
    // WIFEXITED and its relatives: on Linux, exit code 3 comes as 768.
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r != m_pid) return std::nullopt;
    m_reaped = true;
    return status;
}
