/*
 * Carries frames to and from a USB unit through the library, using the serial number as the
 * channel handle. open must succeed before a command can run, since beginRun tests isOpen.
 * Negative results of open, send and receive become thrown ExecResults, which open and execute
 * return to their callers.
 */
#include "comlib/Executor730.h"

#include "comlib/CommErrorNames.h"
#include "platform/HvVLX730Comm.h"
#include "platform/Text.h"

#include <algorithm>

namespace halvik::com::VLX730 {

namespace {

// Operation numbers reported as the second detail of a library failure.
constexpr int32_t kOpOpen = 101;
constexpr int32_t kOpSend = 102;
constexpr int32_t kOpReceive = 103;

// A reply must arrive whole in one receive call.
constexpr int32_t kReceiveCapacity = 65536;

enum ClearSelector : int32_t { ClearFirst = 1, ClearSecond = 0 };

} // namespace

bool Executor730::isOpen() const { return m_serial != 0; }

void Executor730::close()
{
    if (m_serial == 0) return;
    hvVLX730Api().closeComm(m_serial);
    m_serial = 0;
}

Executor730::~Executor730() { Executor730::close(); }

ExecResult Executor730::open(uint32_t serial)
{
    // A channel already open is closed rather than forgotten, so its handle never leaks.
    close();
    try {
        checkCommResult(hvVLX730Api().openUSBComm(serial), kOpOpen, "HvVLX730_OpenUSBComm");
    } catch (const ExecResult& failure) {
        return failure;
    }
    // Set only after the library call succeeded, so a failed open leaves the executor closed and
    // the destructor closes nothing. Serial 0 counts as closed.
    m_serial = serial;
    m_padUsbPackets = true;
    return ExecResult::success();
}

void Executor730::send(const std::vector<uint8_t>& frame)
{
    auto& api = hvVLX730Api();
    // Both clears precede the send; after it they could discard bytes of the reply.
    api.clearCommBuf(m_serial, ClearFirst);
    api.clearCommBuf(m_serial, ClearSecond);
    const int32_t result = api.sendComm(m_serial, frame.data(), static_cast<int32_t>(frame.size()));
    checkCommResult(result, kOpSend, "HvVLX730_SendComm");
}

std::vector<uint8_t> Executor730::receiveRaw(int32_t /*capacity*/, int32_t /*timeoutMs*/) { return {}; }

void Executor730::receive(Icmd::State state, Icmd& cmd)
{
    std::vector<uint8_t> reply(kReceiveCapacity, 0);
    const int32_t timeoutSec = cmd.replyTimeout(state) / 1000;
    const int32_t result = hvVLX730Api().recvComm(m_serial, reply.data(), kReceiveCapacity, timeoutSec);
    checkCommResult(result, kOpReceive, "HvVLX730_RecvComm");
    // Cuts the buffer to the bytes received, so parseFrame sees no zero filling; a result of 0
    // gives an empty frame.
    reply.resize(static_cast<size_t>(std::min(result, kReceiveCapacity)));
    cmd.parseFrame(state, reply);
}

void Executor730::checkCommResult(int32_t result, int32_t operation, const char* functionName)
{
    if (result >= 0) return;
    const CommError error = commErrorOf(result);
    // For a receive result of -28 the text is "HvVLX730_RecvComm : TIMEOUT_ERR(-28)" with details
    // 1028 and 103, and the kind is Error, not Timeout.
    const std::u16string text = vlx::fromUtf8(functionName) + u" : " + error.name + u"(" +
                                vlx::fromUtf8(std::to_string(result)) + u")";
    throw ExecResult(ExecResult::Error, vlx::toUtf8(text), error.number, operation);
}

} // namespace halvik::com::VLX730
