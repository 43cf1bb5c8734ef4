// Peak resident memory of one program run: vlx_bench_memory [--image FILE] -- COMMAND [ARGS...]
//
// Runs COMMAND as a child, waits for it and prints the child's peak resident set size as
// the kernel counted it (ru_maxrss of wait4; only COMMAND and its own children, never this
// wrapper or a process that started it). With --image the goal is the image's size plus
// 6 MiB: the image is held in memory once for a transfer, and everything else of a run (the
// program and its libraries, the history, the digest) fits in 6 MiB.
// While COMMAND runs, its /proc/PID/status is sampled every 5 ms, and the sample with the
// largest resident set is split into what the program itself allocated (anon), the pages of
// the program's and its libraries' files it touched (file: shared with every other process
// that runs them), and shared memory (shmem: the sealed memory file the image is held in).
//
// Output:  peak_rss_kib=K peak_rss_mib=M image_mib=I goal_max_mib=G ok|MISSED exit=E
//          peak_split: anon_mib=A file_mib=F shmem_mib=S samples=N
// The exit status is COMMAND's (128+N when signal N ended it; 127 when it could not run).
#include "bench/BenchArguments.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kHeadroomMiB = 6.0;

constexpr char kUsage[] = "usage: vlx_bench_memory [--image FILE] -- COMMAND [ARGS...]\n";

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

// One look at a process's resident memory, in KiB.
struct MemorySample {
    long rss = 0;
    long anon = 0;
    long file = 0;
    long shmem = 0;
};

MemorySample sampleOf(pid_t pid)
{
    MemorySample sample;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long* into = line.starts_with("VmRSS:")      ? &sample.rss
                     : line.starts_with("RssAnon:")  ? &sample.anon
                     : line.starts_with("RssFile:")  ? &sample.file
                     : line.starts_with("RssShmem:") ? &sample.shmem
                                                     : nullptr;
        if (into) *into = std::strtol(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    return sample;
}

} // namespace

int main(int argc, char** argv)
{
    if (auto answer = bench::argumentsAnswer(argc, argv, kUsage, {}, {"--image"})) return *answer;
    std::string image;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--image" && i + 1 < argc) image = argv[++i];
        else return usage();
    }
    if (i >= argc) return usage();

    double imageMiB = -1.0;
    if (!image.empty()) {
        struct stat st {};
        if (::stat(image.c_str(), &st) != 0) {
            std::fprintf(stderr, "vlx_bench_memory: %s: %s\n", image.c_str(), std::strerror(errno));
            return 2;
        }
        imageMiB = static_cast<double>(st.st_size) / kMiB;
    }

    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "vlx_bench_memory: cannot run %s: %s\n", argv[i], std::strerror(errno));
        ::_exit(127);
    }
    // Sampled until the child ends (its pidfd turns readable); without a pidfd only the
    // kernel's peak is printed.
    MemorySample peak;
    int samples = 0;
    const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidFd >= 0) {
        pollfd ended{pidFd, POLLIN, 0};
        for (;;) {
            const MemorySample now = sampleOf(pid);
            if (now.rss > 0) ++samples;
            if (now.rss > peak.rss) peak = now;
            const int ready = ::poll(&ended, 1, 5);
            if (ready > 0 || (ready < 0 && errno != EINTR)) break;
        }
        ::close(pidFd);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 127;
    }
    const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 127;

    const long peakKiB = usage.ru_maxrss;   // KiB on Linux
    const double peakMiB = static_cast<double>(peakKiB) / 1024.0;
    if (imageMiB >= 0) {
        const double goal = imageMiB + kHeadroomMiB;
        std::printf("peak_rss_kib=%ld peak_rss_mib=%.1f image_mib=%.1f goal_max_mib=%.1f %s exit=%d\n", peakKiB, peakMiB,
                    imageMiB, goal, peakMiB <= goal ? "ok" : "MISSED", exitCode);
    } else {
        std::printf("peak_rss_kib=%ld peak_rss_mib=%.1f exit=%d\n", peakKiB, peakMiB, exitCode);
    }
    if (samples > 0)
        std::printf("peak_split: anon_mib=%.1f file_mib=%.1f shmem_mib=%.1f samples=%d\n",
                    static_cast<double>(peak.anon) / 1024.0, static_cast<double>(peak.file) / 1024.0,
                    static_cast<double>(peak.shmem) / 1024.0, samples);
    return exitCode;
}
