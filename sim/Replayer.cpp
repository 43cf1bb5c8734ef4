/*
 * Steps a unit through its recorded script: take compares each incoming frame with the request at
 * m_next and hands back the actions recorded under it. Strict mode tries only that position, while
 * loose mode also tries the one before it and the first request behind a run of repeats. When
 * nothing fits, fail writes the mismatch text, and from then on take returns nullopt without
 * counting or comparing.
 */
#include "sim/Replayer.h"

#include "platform/Hex.h"

namespace vlxsim {
namespace {

const char* nameOf(Link link) { return link == Link::Serial ? "serial" : "command"; }

} // namespace

Replayer::Replayer(ReplayScript script, ReplayMode mode) : m_script(std::move(script)), m_mode(mode) {}

bool Replayer::matches(size_t index, Link link, std::span<const uint8_t> frame) const
{
    const auto& request = m_script.requests[index];
    return request.link == link && !firstDifference(request, frame);
}

std::optional<std::vector<ReplayAction>> Replayer::take(Link link, std::span<const uint8_t> frame)
{
    if (m_mismatch) return std::nullopt;
    ++m_received;
    const auto& requests = m_script.requests;
    // Tried before the retry case below, so a retry that the recording holds uses up its own entry
    // and gets its own reply.
    if (m_next < requests.size() && matches(m_next, link, frame)) return requests[m_next++].then;
    if (m_mode == ReplayMode::Loose) {
        // A retry of the request answered last.
        if (m_next > 0 && matches(m_next - 1, link, frame)) return requests[m_next - 1].then;
        // Recorded retries the program did not make: repeats of the last request are skipped.
        size_t skip = m_next;
        // With A, A, A, B recorded and A then B sent, m_next is 1 when B arrives; skip passes
        // positions 1 and 2, B matches at 3 and m_next becomes 4.
        while (m_next > 0 && skip < requests.size() && requests[skip].link == requests[m_next - 1].link &&
               requests[skip].bytes == requests[m_next - 1].bytes && requests[skip].tail == requests[m_next - 1].tail)
            ++skip;
        if (skip != m_next && skip < requests.size() && matches(skip, link, frame)) {
            m_next = skip + 1;
            return requests[skip].then;
        }
    }
    fail(m_next, link, frame);
    return std::nullopt;
}

void Replayer::fail(size_t index, Link link, std::span<const uint8_t> frame)
{
    const std::string got = std::string(nameOf(link)) + " " + vlx::hexOf(frame, vlx::HexCase::Upper);
    if (index >= m_script.requests.size()) {
        m_mismatch = "request " + std::to_string(m_received) + " is beyond the recording's " +
                     std::to_string(m_script.requests.size()) + " requests\n  received: " + got;
        return;
    }
    const auto& want = m_script.requests[index];
    // A frame on the wrong link is reported at byte 0 without comparing the bytes.
    const size_t offset = want.link == link ? firstDifference(want, frame).value_or(0) : 0;
    m_mismatch = "request " + std::to_string(m_received) + " differs from recorded request " + std::to_string(index + 1) +
                 " at byte " + std::to_string(offset) + "\n  recorded: " + nameOf(want.link) + " " + requestHex(want) +
                 "\n  received: " + got;
}

} // namespace vlxsim
