#pragma once
// The unit's side of a replay: takes each request the program sends, checks it against the
// recording and hands back what the unit does next. Strict: every request must be the next
// recorded one. Loose: a request may repeat the last one (a retry the recording did not
// have), and recorded repeats the program did not make are passed over, but the distinct
// requests still come in their recorded order.
#include "sim/ReplayScript.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vlxsim {

enum class ReplayMode { Strict, Loose };

class Replayer {
public:
    Replayer(ReplayScript script, ReplayMode mode);

    // What to do after `frame`; nullopt once the replay has failed (the first failure is kept).
    std::optional<std::vector<ReplayAction>> take(Link link, std::span<const uint8_t> frame);

    // The first request that was not the recorded one: its number, offset and both frames.
    const std::optional<std::string>& mismatch() const { return m_mismatch; }
    // Recorded requests the program never made.
    size_t requestsLeft() const { return m_script.requests.size() - m_next; }
    size_t requestCount() const { return m_script.requests.size(); }

private:
    bool matches(size_t index, Link link, std::span<const uint8_t> frame) const;
    void fail(size_t index, Link link, std::span<const uint8_t> frame);

    ReplayScript m_script;
    ReplayMode m_mode;
    size_t m_next = 0;          // the recorded request expected next
    size_t m_received = 0;      // requests taken so far
    std::optional<std::string> m_mismatch;
};

} // namespace vlxsim
