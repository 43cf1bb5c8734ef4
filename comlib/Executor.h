#pragma once
// Runs one command over a transport: sends its request, hands it each reply, repeats while
// it asks for more, watches a deadline and a cancel request, and turns every failure into
// an ExecResult. Transports implement the first five operations.
#include "comlib/ExecResult.h"
#include "comlib/Icmd.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace halvik::com {

class Executor {
public:
    Executor() = default;
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    virtual void send(const std::vector<uint8_t>& frame) = 0;
    // A raw read outside any command; transports without one return nothing.
    virtual std::vector<uint8_t> receiveRaw(int32_t capacity, int32_t timeoutMs) = 0;
    // Receives one reply and hands it to the command's parseFrame.
    virtual void receive(Icmd::State state, Icmd& cmd) = 0;

    // Starts a run: clears a pending cancel, prepares the command, sets the deadline
    // (timeoutMs 0: none), throws the not-open result, and resets the command's reply.
    virtual void beginRun(Icmd& cmd, int32_t timeoutMs);
    // Throws the timeout result once the tick count is past the deadline.
    virtual void checkTimeout();
    // When a cancel was requested: runs the command's cancel exchange if it has one, then
    // throws the cancelled result.
    virtual void checkCancel(Icmd& cmd);
    // Appends one 0x00 to a non-empty frame whose length is a multiple of 64 when packet
    // padding is on, so that the frame never ends exactly on a USB packet boundary.
    virtual std::vector<uint8_t> adjustFrame(std::vector<uint8_t> frame);

    virtual ~Executor() = default;

    // Runs the command with a 5000 ms deadline; never throws for a failed run.
    ExecResult execute(Icmd& cmd);

    // Safe to call from any thread.
    void requestCancel() { m_cancelRequested.store(true); }
    void requestAbort() { m_abortRequested.store(true); }

protected:
    std::atomic<bool> m_cancelRequested{false};
    std::atomic<bool> m_abortRequested{false};
    bool m_padUsbPackets = false;
    uint64_t m_deadline = 0;

private:
    void exchange(Icmd::State state, Icmd& cmd);
    static void pause(int32_t ms);
};

} // namespace halvik::com
