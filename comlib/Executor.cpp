/*
 * Drives one command from request to final reply and turns whatever is thrown on the way into a
 * returned result. A run sets the deadline and resets the reply, then alternates sending and
 * receiving until the command asks for no further exchange. Timeout and cancel are tested between
 * exchanges, so a command with a single exchange meets neither test.
 */
#include "comlib/Executor.h"

#include "comlib/ArgException.h"
#include "platform/Clock.h"

namespace halvik::com {

namespace {

constexpr int32_t kRunTimeoutMs = 5000;
constexpr size_t kUsbPacketSize = 64;
// Detail of a run that failed with an exception the library does not know.
constexpr int32_t kUnknownFailure = 9999;

} // namespace

void Executor::beginRun(Icmd& cmd, int32_t timeoutMs)
{
    // A cancel requested before this point is dropped; the abort flag is not cleared here.
    m_cancelRequested.store(false);
    if (cmd.m_needPrepare) cmd.prepare();
    m_deadline = timeoutMs != 0 ? vlx::clock().tickMs() + static_cast<uint64_t>(static_cast<int64_t>(timeoutMs)) : 0;
    if (!isOpen()) throw ExecResult::notOpen();
    cmd.resetReply();
}

void Executor::checkTimeout()
{
    // Strictly greater: with a start at tick 1000 and 5000 ms, tick 6000 still passes and 6001
    // throws.
    if (m_deadline != 0 && vlx::clock().tickMs() > m_deadline) throw ExecResult::timeout();
}

void Executor::checkCancel(Icmd& cmd)
{
    if (!m_cancelRequested.load()) return;
    if (!cmd.canCancel()) throw ExecResult::cancelled();

    Icmd::State state = Icmd::State::Cancel;
    exchange(state, cmd);
    // The cancel exchange may need several rounds; an abort ends them early, and the deadline can
    // still end the run as a timeout instead of cancelled.
    while (!m_abortRequested.load() && cmd.hasNextExchange(state)) {
        state = Icmd::State::Continue;
        checkTimeout();
        pause(cmd.nextExchangeDelay(Icmd::State::Continue));
        exchange(state, cmd);
    }
    throw ExecResult::cancelled();
}

std::vector<uint8_t> Executor::adjustFrame(std::vector<uint8_t> frame)
{
    if (m_padUsbPackets && !frame.empty() && frame.size() % kUsbPacketSize == 0) frame.push_back(0x00);
    return frame;
}

ExecResult Executor::execute(Icmd& cmd)
{
    try {
        beginRun(cmd, kRunTimeoutMs);
        Icmd::State state = Icmd::State::Start;
        exchange(state, cmd);
        while (cmd.hasNextExchange(state)) {
            state = Icmd::State::Continue;
            checkCancel(cmd);
            checkTimeout();
            pause(cmd.nextExchangeDelay(Icmd::State::Continue));
            exchange(state, cmd);
        }
        cmd.complete();
        return ExecResult::success();
    } catch (const ExecResult& result) {
        // This handler must stand before the one for ComLibException, its base class, or kind and
        // details would be reduced to an error with one number.
        return result;
    } catch (const ArgException& e) {
        return ExecResult(ExecResult::Error, e.what());
    } catch (const ComLibException& e) {
        // The sub-code is not passed on; the caller learns which layer failed.
        return ExecResult::error(e.m_code);
    } catch (...) {
        return ExecResult::error(kUnknownFailure);
    }
}

void Executor::exchange(Icmd::State state, Icmd& cmd)
{
    send(adjustFrame(cmd.buildFrame(state)));
    receive(state, cmd);
}

void Executor::pause(int32_t ms)
{
    if (ms > 0) vlx::clock().sleepMs(static_cast<uint32_t>(ms));
}

} // namespace halvik::com
