#pragma once
// One child process whose standard output and standard error come back to us line by line
// through pipes. It starts in a process group of its own, so that an interrupt typed at the
// terminal reaches only the parent, which decides what the child is told; with the signals
// its parent blocks unblocked and their handlers at their defaults.
#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class WorkerProcess {
public:
    // Starts `program` with `args` (without argv[0]) and standard input from /dev/null.
    // Nothing, with `error` set, when it could not be started.
    static std::optional<WorkerProcess> start(const std::string& program, const std::vector<std::string>& args,
                                              std::string& error);

    struct Launch {
        // Run the program file open at this descriptor (O_RDONLY) rather than whatever file
        // `program` names now: a program replaced on disk (an upgrade) does not mix versions.
        // `program` is then only the child's argv[0]. -1: run `program`.
        int programFd = -1;
        // A descriptor the child inherits under the same number; every other one of ours is
        // closed on exec as usual. -1: none.
        int inheritFd = -1;
    };
    static std::optional<WorkerProcess> start(const std::string& program, const std::vector<std::string>& args,
                                              const Launch& launch, std::string& error);
    WorkerProcess(WorkerProcess&& other) noexcept;
    WorkerProcess& operator=(WorkerProcess&& other) noexcept;
    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;
    ~WorkerProcess();   // a child still running is killed and reaped

    pid_t pid() const { return m_pid; }
    // The pipes' descriptors to poll for reading; -1 once a pipe has reached its end.
    int outFd() const { return m_out.fd.get(); }
    int errFd() const { return m_err.fd.get(); }

    // Reads what a pipe holds now; complete lines go to `lines` (without the newline). A
    // line longer than kMaxLine is cut there, so a child cannot make us hold unbounded data.
    void readOut(std::vector<std::string>& lines) { read(m_out, lines); }
    void readErr(std::vector<std::string>& lines) { read(m_err, lines); }
    // Both pipes have ended (the child closed them, normally by exiting).
    bool outputEnded() const { return !m_out.fd.valid() && !m_err.fd.valid(); }

    void signal(int sig) const;
    // Reaps the child when it has ended: its wait status; nothing while it still runs.
    std::optional<int> reap();
    bool reaped() const { return m_reaped; }

    static constexpr size_t kMaxLine = 64 * 1024;

private:
    struct Pipe {
        vlx::UniqueFd fd;
        std::string pending;
        bool cut = false;   // the current line went over kMaxLine; the rest of it is dropped
    };
    WorkerProcess() = default;
    static int spawn(const std::string& program, int outFd, int errFd, char* const* argv, pid_t& pid);
    static int forkExec(const Launch& launch, int outFd, int errFd, char* const* argv, pid_t& pid);
    void read(Pipe& pipe, std::vector<std::string>& lines);
    void release();

    pid_t m_pid = -1;
    bool m_reaped = false;
    Pipe m_out;
    Pipe m_err;
};
