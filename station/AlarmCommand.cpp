/*
 * Reads the configured alarm command and runs it with a slot and a code as its last arguments,
 * without making the caller wait for its end. alarmCommandOf() checks the setting and splits it;
 * run() starts the process on the caller's thread and hands it over through m_started, under
 * m_mutex. The runner's own thread in watch() then passes on its output, kills it when it exceeds
 * its time and reaps it, with m_wake interrupting the poll for news. Messages go through m_say
 * from both threads, so it must allow calls from either.
 */
#include "station/AlarmCommand.h"

#include "platform/Clock.h"
#include "platform/ShownText.h"
#include "station/StationText.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// How often a process is looked at when the system gives no descriptor for its end.
constexpr int kLookAgainMs = 100;

// Splits at spaces and tabs only; quotes have no meaning, so `beep "a b"` gives the three words
// `beep`, `"a` and `b"`. No word is empty, and a blank value gives no words.
std::vector<std::string> words(const std::string& value)
{
    std::vector<std::string> out;
    for (size_t at = 0; at < value.size();) {
        const size_t start = value.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        // For the last word find_first_of() returns npos, which min() turns into the end of the
        // text.
        const size_t end = std::min(value.find_first_of(" \t", start), value.size());
        out.push_back(value.substr(start, end - start));
        at = end;
    }
    return out;
}

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    // A folder can pass the X_OK test too, hence the check for a regular file.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file a bare name runs: the first executable one of that name in PATH's folders; empty when none is.
std::string onPath(const std::string& name)
{
    // An unset PATH counts as an empty one: nothing is found.
    const char* path = std::getenv("PATH");
    for (std::string_view rest = path ? path : ""; !rest.empty();) {
        const auto colon = rest.find(':');
        const std::string folder(rest.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        // An empty entry is the current folder, which a station never searches.
        if (folder.empty() || folder[0] != '/') continue;
        if (const std::string file = folder + "/" + name; isExecutableFile(file)) return file;
    }
    return {};
}

// A descriptor that becomes readable when the process ends, so that watch() can poll for it. It is
// invalid when the system has no such call or the call fails; watch() then looks every
// kLookAgainMs instead.
vlx::UniqueFd exitDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    return vlx::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return vlx::UniqueFd();
#endif
}

} // namespace

// Returns nothing, without a warning, when the key is not set; a setting that is refused adds a
// warning saying why.
std::optional<AlarmCommand> alarmCommandOf(const StationConfig& config, std::vector<std::string>& warnings)
{
    const auto setting = config.find(kAlarmCommandKey);
    if (!setting) return std::nullopt;
    const std::string where = setting->source + ": " + kAlarmCommandKey;
    if (const StationConfigFile* file = config.fileSetting(kAlarmCommandKey); file && !file->otherWriter.empty()) {
        warnings.push_back(where + " is not run: another user could have written the file (" + file->otherWriter + ")");
        return std::nullopt;
    }
    std::vector<std::string> parts = words(setting->value);
    if (parts.empty()) {
        warnings.push_back(where + " is empty, ignored");
        return std::nullopt;
    }
    // A path such as "bin/beep" would depend on the current folder. "beep" passes, and run() looks
    // it up on PATH.
    if (parts[0].find('/') != std::string::npos && parts[0][0] != '/') {
        warnings.push_back(where + " \"" + parts[0] + "\" is neither an absolute path nor a bare name, ignored");
        return std::nullopt;
    }
    AlarmCommand command;
    command.program = std::move(parts[0]);
    command.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
    return command;
}

AlarmCommandRunner::AlarmCommandRunner(AlarmCommand command, std::string textContext,
                                       std::function<void(const std::string&)> say, uint64_t boundMs)
    : m_command(std::move(command)), m_textContext(std::move(textContext)), m_say(std::move(say)), m_boundMs(boundMs)
{
    // Started in the body, when the members that watch() uses are initialized.
    m_thread = std::thread([this] { watch(); });
}

// Waits for commands still running: watch() returns only when none is left, which can take until
// their time is up and they are killed.
AlarmCommandRunner::~AlarmCommandRunner()
{
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_wake.wake();
    m_thread.join();
}

// True means that the process was started, not that it succeeded; how it ended is told later by
// lookAt(). Each failure to start is reported through m_say.
bool AlarmCommandRunner::run(int slot, const std::string& code)
{
    const std::string& name = m_command.program;
    // A bare name is looked up at each run, so a program installed later is found without a
    // restart.
    const std::string file = name.find('/') == std::string::npos ? onPath(name) : name;
    if (file.empty()) {
        m_say(stationText(m_textContext, "alarm-command: cannot start %s: %s", name,
                          stationText(m_textContext, "not found on PATH")));
        return false;
    }
    // Whoever may change the program chooses what the station runs.
    if (struct stat st {}; ::stat(file.c_str(), &st) == 0) {
        if (const std::string why = otherWriterOf(file, st.st_uid, st.st_mode); !why.empty()) {
            m_say(stationText(m_textContext, "alarm-command: %s is not run: %s", file, why));
            return false;
        }
    }
    std::vector<std::string> args = m_command.args;
    // Slot and code follow the configured arguments: "beep -v" with slot 3 and code "E1" runs as
    // beep -v 3 E1.
    args.push_back(std::to_string(slot));
    args.push_back(code);
    std::string error;
    auto process = WorkerProcess::start(file, args, error);
    if (!process) {
        // Only the part after the last ": " is shown, since the message already names the file:
        // "a: b: c" leaves "c".
        const auto colon = error.rfind(": ");
        m_say(stationText(m_textContext, "alarm-command: cannot start %s: %s", file,
                          colon == std::string::npos ? error : error.substr(colon + 2)));
        return false;
    }
    // Taken before the process is moved into the list, and before anything reaps it, so the pid
    // still belongs to this process.
    vlx::UniqueFd exitFd = exitDescriptor(process->pid());
    {
        std::lock_guard lock(m_mutex);
        m_started.push_back(Running{std::move(*process), vlx::clock().tickMs(), std::move(exitFd), false});
    }
    // Without this the thread could sleep on in a poll without a timeout and not notice the new
    // process.
    m_wake.wake();
    return true;
}

void AlarmCommandRunner::watch()
{
    // Used by this thread alone, so output is read and processes are killed without holding
    // m_mutex, and run() is not held up.
    std::vector<Running> running;
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            for (auto& r : m_started) running.push_back(std::move(r));
            m_started.clear();
            // Checked after m_started is emptied, so that a command started just before the
            // destructor is still watched to its end.
            if (m_ending && running.empty()) return;
        }
        const uint64_t now = vlx::clock().tickMs();
        std::vector<pollfd> fds{{m_wake.fd(), POLLIN, 0}};
        // -1 sleeps until a descriptor wakes the poll, which is right while nothing runs. atMost()
        // can only shorten the wait, and its cap of a minute keeps the value within an int.
        int timeout = -1;
        const auto atMost = [&](uint64_t ms) {
            const int bounded = static_cast<int>(std::min<uint64_t>(ms, 60'000));
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        };
        for (const auto& r : running) {
            for (const int fd : {r.process.outFd(), r.process.errFd(), r.exitFd.get()})
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            if (!r.exitFd.valid()) atMost(kLookAgainMs);
            // The time left, not below 0: started at 1000 with a bound of 30000, it is 26000 at
            // 5000 and 0 at 40000. A process already killed sets no limit, or the expired one
            // would make the loop spin.
            if (!r.stopped) atMost(r.startedMs + m_boundMs - std::min(now, r.startedMs + m_boundMs));
        }
        vlx::clock().pollFds(fds.data(), fds.size(), timeout);
        // run() queues its process before it wakes, so a wake drained here has its process in
        // m_started for the next round.
        m_wake.drain();
        const uint64_t then = vlx::clock().tickMs();
        // Looks at each process whatever the poll reported, since a time limit can pass without
        // any descriptor being ready.
        std::erase_if(running, [&](Running& r) { return lookAt(r, then); });
    }
}

// Returns true when the process has ended and been reaped, so that watch() drops it.
bool AlarmCommandRunner::lookAt(Running& r, uint64_t now)
{
    const auto passOn = [&] {
        std::vector<std::string> lines;
        r.process.readOut(lines);
        r.process.readErr(lines);
        for (const auto& line : lines) m_say("alarm-command: " + vlx::shownText(line));
    };
    passOn();
    const std::string name = m_command.program;
    if (!r.stopped && now - r.startedMs >= m_boundMs) {
        // Set once, so that the kill and its message are not repeated while the process is still
        // waiting to be reaped.
        r.stopped = true;
        // The whole process group: a script's own children would hold on to the light.
        ::kill(-r.process.pid(), SIGKILL);
        m_say(stationText(m_textContext, "alarm-command: %s ran longer than %s s and was stopped", name,
                          std::to_string(m_boundMs / 1000)));
    }
    const std::optional<int> status = r.process.reap();
    if (!status) return false;
    // Once more after the end: the process may have written between the first reading and its
    // exit.
    passOn();
    // The stop was reported above; going on would add a second message about the SIGKILL.
    if (r.stopped) return true;
    if (WIFSIGNALED(*status)) {
        // Gives "TERM" for SIGTERM, and null for a number without a name, which is then shown as
        // the number.
        const char* abbrev = sigabbrev_np(WTERMSIG(*status));
        m_say(stationText(m_textContext, "alarm-command: %s ended by signal %s", name,
                          abbrev ? std::string("SIG") + abbrev : std::to_string(WTERMSIG(*status))));
    } else if (WIFEXITED(*status) && WEXITSTATUS(*status) != 0) {
        m_say(stationText(m_textContext, "alarm-command: %s ended with exit status %s", name,
                          std::to_string(WEXITSTATUS(*status))));
    }
    return true;
}
