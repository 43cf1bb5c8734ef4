#pragma once
// What an interrupt (SIGINT, SIGTERM) does. While the unit is being written, restarted or
// read back, stopping leaves it without working firmware: the first interrupt only warns,
// and a second one within the confirmation window aborts. At any other time the program
// ends at once.
#include <cstdint>
#include <optional>

enum class InterruptAction {
    ExitNow,   // not in a run: end as the signal's default action does
    Warn,      // in a run: say what stopping would do; the run goes on
    Abort,     // second interrupt in time: stop the run now
};

class InterruptPolicy {
public:
    static constexpr uint64_t kConfirmWindowMs = 5000;
    // Decides on one interrupt; time comes from the program's clock.
    InterruptAction onInterrupt(bool runInProgress);

private:
    std::optional<uint64_t> m_warnedAtMs;
};
