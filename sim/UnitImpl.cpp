#include "sim/UnitImpl.h"

#include "platform/TFrameSize.h"

#include <algorithm>
#include <poll.h>
#include <unistd.h>

namespace vlxsim {
namespace {

// A partial frame that gets no new byte for this long is logged as stray bytes and dropped.
constexpr auto kStallLimit = std::chrono::milliseconds(1000);
// Frames larger than any request of either link are not waited for.
constexpr uint64_t kLargestRequest = 70000;
// Time between the reply that precedes an unplug and the unplug, so that the reply is read.
constexpr auto kUnplugAfterReply = std::chrono::milliseconds(30);

// Piece ends are computed from the total, so rounding loses no byte: 10 bytes in 3 pieces end at
// 3, 6 and 10. The count is held between 1 and the number of bytes, which avoids empty pieces; an
// empty input still gives one empty piece.
std::vector<std::vector<uint8_t>> splitInPieces(const std::vector<uint8_t>& bytes, int pieces)
{
    const size_t n = static_cast<size_t>(std::clamp(pieces, 1, static_cast<int>(std::max<size_t>(bytes.size(), 1))));
    std::vector<std::vector<uint8_t>> out;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t end = bytes.size() * (i + 1) / n;
        out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.begin() + static_cast<std::ptrdiff_t>(end));
        start = end;
    }
    return out;
}

} // namespace

Unit::Impl::Impl(UnitIdentity id, Knobs k, std::unique_ptr<UsbPresence> usb, std::unique_ptr<LinkEnd> serial,
                 std::unique_ptr<LinkEnd> command)
    : identity(std::move(id)),
      knobs(std::move(k)),
      protocol(identity),
      presence(std::move(usb)),
      serialEnd(std::move(serial)),
      commandEnd(std::move(command))
{
    serialEnd->open();
    commandEnd->open();
}

Unit::Impl::~Impl()
{
    stop();
    serialEnd->close();
    commandEnd->close();
}

void Unit::Impl::start()
{
    if (m_running.exchange(true)) return;
    m_thread = std::thread([this] { run(); });
}

void Unit::Impl::stop()
{
    // exchange makes a second stop, or one without a start, do nothing. The caller must not hold
    // `lock`: the thread takes it again after ppoll before it can see m_running, so the join would
    // wait forever.
    if (!m_running.exchange(false)) return;
    wake();
    if (m_thread.joinable()) m_thread.join();
}

void Unit::Impl::wake()
{
    wakeEvent.wake();
}

void Unit::Impl::goAway()
{
    if (away) return;
    away = true;
    ++counts.unplugs;
    serialEnd->close();
    commandEnd->close();
    // A half-received frame is dropped here, or it would be joined to the first bytes after the
    // return. m_actions is left alone, as it may hold the comeBack that belongs to this absence.
    m_serialIn = {};
    m_commandIn = {};
    presence->goAway();
    wake();
}

void Unit::Impl::comeBack()
{
    if (!away) return;
    away = false;
    presence->comeBack();
    serialEnd->open();
    commandEnd->open();
    wake();
}

void Unit::Impl::schedule(Clock::time_point at, std::function<void()> action) { m_actions.emplace(at, std::move(action)); }

void Unit::Impl::runDue()
{
    while (!m_actions.empty() && m_actions.begin()->first <= Clock::now()) {
        // The action is moved out and its entry erased before it runs, so an action may itself
        // change the queue.
        auto action = std::move(m_actions.begin()->second);
        m_actions.erase(m_actions.begin());
        action();
    }
}

timespec Unit::Impl::timeToNextAction() const
{
    // The 100 ms ceiling also serves takeFrames: a stalled partial frame causes no poll event, so
    // its age is noticed on these wake-ups. With 20 ms left the wait is 20 ms, with 250 ms it is
    // 100 ms, and an overdue action gives 0, since ppoll refuses a negative time.
    long long ns = 100'000'000;   // wake up now and then even when idle
    if (!m_actions.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(m_actions.begin()->first - Clock::now()).count();
        ns = std::clamp<long long>(left, 0, ns);
    }
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

void Unit::Impl::takeFrames(Link link, LinkInput& in, bool flushStalled)
{
    auto record = [&](size_t n) {
        // The bytes are copied out before the erase because answer gets a view of them.
        std::vector<uint8_t> bytes(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        in.bytes.erase(in.bytes.begin(), in.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        received.push_back({link, bytes, Clock::now()});
        framesArrived.notify_all();
        answer(link, bytes);
    };
    while (!in.bytes.empty()) {
        auto probe = vlx::probeTFrame(in.bytes);
        // The search for the next 'T' starts at the second byte, so at least one byte is removed
        // and the loop moves on even when the refused bytes begin with 'T' themselves.
        if (probe.kind == vlx::TFrameSize::Kind::NotFrame || (probe.kind == vlx::TFrameSize::Kind::Known && probe.size > kLargestRequest)) {
            // Stray bytes up to the next 'T'.
            auto next = std::find(in.bytes.begin() + 1, in.bytes.end(), uint8_t{'T'});
            record(static_cast<size_t>(next - in.bytes.begin()));
            continue;
        }
        if (probe.kind == vlx::TFrameSize::Kind::Known && in.bytes.size() >= probe.size) {
            record(static_cast<size_t>(probe.size));
            continue;
        }
        if (flushStalled && Clock::now() - in.lastByte > kStallLimit) record(in.bytes.size());
        return;
    }
}

void Unit::Impl::answerFromRecording(Link link, std::span<const uint8_t> frame)
{
    const auto actions = replayer->take(link, frame);
    if (!actions) {
        // The program left the recording: it finds the unit gone rather than waiting for
        // replies that will never come.
        m_actions.clear();
        goAway();
        return;
    }
    const auto now = Clock::now();
    for (const auto& action : *actions) {
        const auto at = now + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(action.afterUs) / replaySpeed));
        switch (action.kind) {
        case ReplayAction::Kind::Send: schedule(at, [this, link = action.link, bytes = action.bytes] { end(link).send(bytes); }); break;
        case ReplayAction::Kind::GoAway: schedule(at, [this] { goAway(); }); break;
        case ReplayAction::Kind::ComeBack: schedule(at, [this] { comeBack(); }); break;
        }
    }
}

void Unit::Impl::answer(Link link, std::span<const uint8_t> frame)
{
    if (replayer) {
        answerFromRecording(link, frame);
        return;
    }
    Response r = protocol.handle(link, frame, knobs);
    counts.blocksAccepted = protocol.blocksAccepted();
    counts.blocksRejected = protocol.blocksRejected();
    if (!r.reply && r.after == Response::After::Nothing) return;

    const int latencyMs =
        std::max(knobs.replyLatencyMs, 0) + (link == Link::Command ? std::max(knobs.commandLatencyMs, 0) : 0);
    auto at = Clock::now() + std::chrono::milliseconds(latencyMs);
    if (r.reply) {
        if (!knobs.garbage.empty()) {
            std::vector<uint8_t> junk(knobs.garbage.begin(), knobs.garbage.end());
            schedule(at, [this, link, junk] { end(link).send(junk); });
        }
        if (!knobs.garbageOnly) {
            for (auto& piece : splitInPieces(*r.reply, knobs.replyPieces)) {
                schedule(at, [this, link, piece] { end(link).send(piece); });
                at += std::chrono::milliseconds(std::max(knobs.pieceGapMs, 0));
            }
        }
    }
    if (r.after == Response::After::Restart) {
        const int downMs = knobs.restartDownMs;
        at += std::chrono::milliseconds(std::max(knobs.restartDelayMs, 0));
        schedule(at, [this] {
            ++counts.restarts;
            goAway();
        });
        schedule(at + std::chrono::milliseconds(std::max(downMs, 0)), [this] {
            protocol.restarted();
            comeBack();
        });
    } else if (r.after == Response::After::Unplug) {
        at += kUnplugAfterReply;
        schedule(at, [this] { goAway(); });
        if (knobs.unplugForMs >= 0) schedule(at + std::chrono::milliseconds(knobs.unplugForMs), [this] { comeBack(); });
    }
}

void Unit::Impl::run()
{
    std::unique_lock guard(lock);
    while (m_running) {
        // wake, the ends' events, the ends' input; poll skips the descriptors that are -1
        const Link links[] = {Link::Serial, Link::Command};
        std::vector<pollfd> fds{{wakeEvent.fd(), POLLIN, 0}};
        for (Link link : links) fds.push_back({end(link).eventFd(), POLLIN, 0});
        for (Link link : links) fds.push_back({end(link).readFd(), POLLIN, 0});
        // Replies are due to the microsecond, so the wait is a ppoll with a timespec.
        const timespec timeout = timeToNextAction();
        guard.unlock();
        ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
        guard.lock();

        wakeEvent.drain();
        for (Link link : links) end(link).takeEvents(link == Link::Serial ? m_serialIn.bytes : m_commandIn.bytes);
        for (size_t i = 0; i < 2; ++i) {
            Link link = links[i];
            auto& in = link == Link::Serial ? m_serialIn : m_commandIn;
            const pollfd& input = fds[3 + i];
            if (input.fd >= 0 && (input.revents & POLLIN)) {
                const size_t before = in.bytes.size();
                end(link).drain(in.bytes);
                if (in.bytes.size() != before) in.lastByte = Clock::now();
            }
            takeFrames(link, in, true);
        }
        runDue();
    }
}

} // namespace vlxsim
