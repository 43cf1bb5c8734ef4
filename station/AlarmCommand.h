#pragma once
// station.conf's `alarm-command`: a program the station runs for each of its alarms
// (StationAlarm.h), a tower light or a pager, with two arguments after its own: the slot's
// number and the alarm's code.
//
//     alarm-command = /usr/local/bin/tower-light --red
//
// runs `/usr/local/bin/tower-light --red 3 not-confirmed` when slot 3 fails a unit. The value
// is split at spaces and tabs, and that is all: there is no quoting and no shell, so `;`,
// `$(...)` or `*` are arguments like any other, and an argument cannot hold a space. The
// program is an absolute path, or a bare name looked for on PATH each time it runs; a
// relative path with a slash would depend on the folder the station was started in, and is
// refused. A station.conf that another user could have written runs no alarm-command (that
// user would choose what the station runs), and neither does a program file another user
// could change.
//
// The command runs beside the station, never waited for: its standard output and error come
// back as the station's notices ("alarm-command: ..."), it is reaped when it ends, a failure
// is said with its exit status, and one still running after kAlarmCommandBoundMs is killed
// with its process group. When the station ends, commands still running get the rest of
// their time, so that the last alarm reaches the light.
#include "platform/UniqueFd.h"
#include "platform/WakeEvent.h"
#include "station/StationConfig.h"
#include "station/WorkerProcess.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

inline constexpr char kAlarmCommandKey[] = "alarm-command";
inline constexpr uint64_t kAlarmCommandBoundMs = 10'000;

struct AlarmCommand {
    std::string program;             // an absolute path, or a bare name looked for on PATH
    std::vector<std::string> args;   // the fixed arguments, before the slot and the code
};

// The command station.conf sets; nothing when none is set, or (with a warning) when the value
// is empty, names a relative path with a slash, or stands in a file another user could write.
std::optional<AlarmCommand> alarmCommandOf(const StationConfig& config, std::vector<std::string>& warnings);

// Runs the command once per alarm and looks after the processes on a thread of its own.
class AlarmCommandRunner {
public:
    // `say` gets each line for the operator, on the caller's thread (a command that cannot
    // start) or on the runner's (its output, its failure, its stop at the bound). Texts are
    // those of the catalog context `textContext` (StationText.h).
    AlarmCommandRunner(AlarmCommand command, std::string textContext, std::function<void(const std::string&)> say,
                       uint64_t boundMs = kAlarmCommandBoundMs);
    // Waits for the commands still running, each until its bound.
    ~AlarmCommandRunner();
    AlarmCommandRunner(const AlarmCommandRunner&) = delete;
    AlarmCommandRunner& operator=(const AlarmCommandRunner&) = delete;

    // Starts the command for the alarm of `slot`; false (and `say` told why) when it cannot.
    bool run(int slot, const std::string& code);

private:
    struct Running {
        WorkerProcess process;
        uint64_t startedMs = 0;
        vlx::UniqueFd exitFd;   // readable once the process has ended (-1: looked at every 100 ms)
        bool stopped = false;   // killed at the bound
    };
    void watch();
    // Reads what the process wrote; true once it has ended and was reaped.
    bool lookAt(Running& r, uint64_t now);

    const AlarmCommand m_command;
    const std::string m_textContext;
    const std::function<void(const std::string&)> m_say;
    const uint64_t m_boundMs;
    std::mutex m_mutex;
    std::vector<Running> m_started;   // handed to the runner's thread
    bool m_ending = false;
    vlx::WakeEvent m_wake;
    std::thread m_thread;
};
