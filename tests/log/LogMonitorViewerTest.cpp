// Runs the built LogMonitor viewer and talks to it through the log channel.
#include "log/LogChannel.h"
#include "log/LogRecord.h"
#include "platform/UniqueFd.h"
#include "tests/common/AnotherUser.h"
#include "tests/common/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so that the viewer runs with the test's own environment.
extern char** environ;

namespace {

bool isBound(const std::string& path)
{
    const vlx::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

class Viewer {
public:
    explicit Viewer(const std::string& socketPath)
    {
        int out[2];
        EXPECT_EQ(0, ::pipe2(out, O_CLOEXEC));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::string arg0 = LOGMONITOR_BIN, arg1 = "--socket", arg2 = socketPath;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        EXPECT_EQ(0, ::posix_spawn(&m_pid, LOGMONITOR_BIN, &actions, nullptr, argv, environ));
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out.reset(out[0]);
    }
    ~Viewer()
    {
        if (m_pid > 0) stop();
    }
    // Waits until someone has bound the socket (or the viewer has ended).
    bool waitUntilListening(const std::string& path)
    {
        for (int i = 0; i < 500; ++i) {
            if (isBound(path)) return true;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) { m_pid = -1; m_status = status; return false; }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Ends the viewer (SIGTERM unless it has ended) and returns its exit status.
    int stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return m_status;
    }
    int waitForExit()
    {
        if (m_pid > 0) {
            ::waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return m_status;
    }
    // Reads the viewer's output until `needle` has appeared (true), the viewer has closed
    // its output, or a generous bound has passed. The viewer flushes after every record.
    bool waitForOutput(const std::string& needle)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_text.find(needle) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd pfd{m_out.get(), POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(m_out.get(), buf, sizeof buf);
            if (n <= 0) return false;
            m_text.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Everything the viewer wrote; call after it has ended.
    std::string output()
    {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(m_out.get(), buf, sizeof buf)) > 0) m_text.append(buf, static_cast<size_t>(n));
        return m_text;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    vlx::UniqueFd m_out;
    std::string m_text;
};

void sendRaw(const std::string& path, const void* data, size_t size)
{
    const vlx::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::sendto(fd.get(), data, size, 0, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
}

} // namespace

TEST(LogMonitorViewer, PrintsRecordsReportsBadDatagramsAndCleansUp)
{
    LogCapture env(/*bindSocket=*/false); // temporary XDG_RUNTIME_DIR, logging on
    const std::string path = env.socketPath();
    Viewer viewer(path);
    ASSERT_TRUE(viewer.waitUntilListening(path));
    struct stat st {};
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    EXPECT_EQ(1, LogLine(u"Hello viewer", 12));
    const char shortDatagram[10] = {};
    sendRaw(path, shortDatagram, sizeof shortDatagram);
    const std::vector<char> longDatagram(1000, 'x');
    sendRaw(path, longDatagram.data(), longDatagram.size());
    EXPECT_EQ(1, LogLine(u"アップデート中", 7));
    // A record quotes what a unit sent; whatever it holds, the viewer's terminal is not driven.
    EXPECT_EQ(1, LogLine(u"unit 9.0\x1b]0;owned\x07\x1b[2J\nnext", 27));
    // The datagrams arrive in order, so the last record printed means all were handled.
    ASSERT_TRUE(viewer.waitForOutput("  VLX730NANE_Update  unit 9.0\\x1b]0;owned\\x07\\x1b[2J\\x0anext\n")) << viewer.output();

    const int status = viewer.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string out = viewer.output();
    EXPECT_NE(std::string::npos, out.find("  VLX730NANE_Update  Hello viewer\n")) << out;
    EXPECT_NE(std::string::npos, out.find("ignored a datagram of 10 bytes")) << out;
    EXPECT_NE(std::string::npos, out.find("ignored a datagram of 1000 bytes")) << out;
    EXPECT_NE(std::string::npos, out.find("  VLX730NANE_Update  アップデート中\n")) << out;
    EXPECT_NE(std::string::npos, out.find("  VLX730NANE_Update  unit 9.0\\x1b]0;owned\\x07\\x1b[2J\\x0anext\n")) << out;
    EXPECT_EQ(std::string::npos, out.find('\x1b')) << out;
    EXPECT_NE(0, ::access(path.c_str(), F_OK)) << "socket left behind";
}

// Another login on the station cannot slip lines into the viewer's log: its socket is this
// user's alone (mode 0600), so the forged record is refused when it is sent, even with the
// folder around the socket open to all.
TEST(LogMonitorViewer, AnotherUserCannotInjectRecords)
{
    if (!testsupport::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
    LogCapture env(/*bindSocket=*/false);
    const std::string path = env.socketPath();
    ASSERT_EQ(0, ::chmod(env.dir().c_str(), 0755));
    Viewer viewer(path);
    ASSERT_TRUE(viewer.waitUntilListening(path));
    const auto forged = vlxlog::makeLogRecord(0, u"forged by another user");
    EXPECT_EQ(EACCES, testsupport::errnoAsAnotherUser([&] {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const bool sent = ::sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&addr),
                                   sizeof addr) == static_cast<ssize_t>(forged.size());
        const int error = errno;
        ::close(fd);
        errno = error;
        return sent;
    }));
    viewer.stop();
    const std::string out = viewer.output();
    EXPECT_EQ(std::string::npos, out.find("forged")) << out;
}

TEST(LogMonitorViewer, RefusesASocketAnotherViewerServesButTakesOverAStaleOne)
{
    LogCapture env(/*bindSocket=*/false);
    const std::string path = env.socketPath();
    {
        Viewer first(path);
        ASSERT_TRUE(first.waitUntilListening(path));
        Viewer second(path);
        const int status = second.waitForExit();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(0, WEXITSTATUS(status));
        EXPECT_NE(std::string::npos, second.output().find("another viewer is already serving")) ;
        // The first viewer still receives.
        EXPECT_EQ(1, LogLine(u"still here", 10));
        EXPECT_TRUE(first.waitForOutput("still here")) << first.output();
        first.stop();
    }
    // A socket left behind by a viewer that died: bound once, nobody reading.
    {
        const vlx::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(0, ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
    }
    Viewer third(path);
    ASSERT_TRUE(third.waitUntilListening(path));
    EXPECT_EQ(1, LogLine(u"after stale", 11));
    EXPECT_TRUE(third.waitForOutput("after stale")) << third.output();
    third.stop();
}

TEST(LogMonitorViewer, LeavesAFileThatIsNotASocketAlone)
{
    LogCapture env(/*bindSocket=*/false);
    const std::string path = env.socketPath();
    std::ofstream(path) << "keep me";
    Viewer viewer(path);
    const int status = viewer.waitForExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(0, WEXITSTATUS(status));
    // The refusal must leave the file's content as it was, not just exit with an error.
    std::ifstream in(path);
    std::string content;
    std::getline(in, content);
    EXPECT_EQ("keep me", content);
}
