#include "sim/ChildRunner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace vlxsim {
namespace {

volatile sig_atomic_t g_child = 0;

// Only signals sent to this process by someone (kill) are passed on. A Ctrl-C on the terminal
// already reaches the command through its process group; passing it on as well would turn
// one interrupt into two.
void forwardSignal(int sig, siginfo_t* info, void*)
{
    const bool fromTerminal = info && info->si_code > 0;
    if (g_child > 0 && !fromTerminal) ::kill(static_cast<pid_t>(g_child), sig);
}

} // namespace

int runChild(const std::vector<std::string>& command, const std::vector<std::pair<std::string, std::string>>& env)
{
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "vlx730-sim: cannot run %s: %s\n", argv[0], std::strerror(errno));
        ::_exit(127);
    }
    g_child = pid;
    struct sigaction sa {};
    sa.sa_sigaction = forwardSignal;
    sa.sa_flags = SA_SIGINFO;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 127;
    }
    g_child = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}

} // namespace vlxsim
