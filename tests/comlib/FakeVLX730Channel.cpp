/*
 * Stands in for the USB command library by swapping its function table for free functions that all
 * act on one FakeVLX730Channel. Those functions take no context argument, so they reach the fake
 * through a file-wide pointer set by ScopedFakeChannel. Each records its call as text, then
 * answers from the scripted fields. Sent frames are kept, and a receive hands the latest one to
 * replyTo, which answerWith can build from a settings map by way of requestName and replyFrame.
 */
#include "tests/comlib/FakeVLX730Channel.h"

#include <algorithm>
#include <cstring>

namespace {

// Non-null only between a guard's construction and destruction. The functions below dereference it
// unchecked, so the table must be used within that time.
FakeVLX730Channel* g_fake = nullptr;

void record(std::string call) { g_fake->calls.push_back(std::move(call)); }

int32_t fakeGetConnectNum(uint8_t*, int32_t size, uint16_t productId, int32_t flag)
{
    record("GetConnectNum(" + std::to_string(size) + "," + std::to_string(productId) + "," + std::to_string(flag) + ")");
    return g_fake->connectNum;
}

int32_t fakeGetSerial(uint32_t* table, int32_t count, uint16_t productId, int32_t flag)
{
    record("GetSerial(" + std::to_string(count) + "," + std::to_string(productId) + "," + std::to_string(flag) + ")");
    // With three serials and a count of 2, two are written. The return value is scripted
    // separately and need not match the number copied.
    const size_t n = std::min(g_fake->connectedSerials.size(), static_cast<size_t>(count));
    std::copy_n(g_fake->connectedSerials.begin(), n, table);
    return g_fake->getSerialResult;
}

int32_t fakeOpen(uint32_t serial)
{
    record("OpenUSBComm(" + std::to_string(serial) + ")");
    return g_fake->openResult;
}

int32_t fakeClear(uint32_t serial, int32_t selector)
{
    record("ClearCommBuf(" + std::to_string(serial) + "," + std::to_string(selector) + ")");
    return 0;
}

int32_t fakeSend(uint32_t serial, const uint8_t* data, int32_t size)
{
    record("SendComm(" + std::to_string(serial) + "," + std::to_string(size) + ")");
    // Stored before the result is chosen, so a send scripted to fail still leaves its frame as the
    // latest request.
    g_fake->sentFrames.emplace_back(data, data + size);
    if (g_fake->sendResults.empty()) return 0;
    const int32_t result = g_fake->sendResults.front();
    g_fake->sendResults.pop_front();
    return result;
}

int32_t fakeRecv(uint32_t serial, uint8_t* buffer, int32_t capacity, int32_t timeoutSec)
{
    record("RecvComm(" + std::to_string(serial) + "," + std::to_string(capacity) + "," + std::to_string(timeoutSec) + ")");
    if (!g_fake->replyTo) return HVVLX730_TIMEOUT_ERR;
    const FakeReply reply = g_fake->replyTo(g_fake->sentFrames.empty() ? std::vector<uint8_t>{} : g_fake->sentFrames.back());
    // A reply longer than the buffer is cut to fit, yet reply.result is returned unchanged.
    const size_t n = std::min(reply.bytes.size(), static_cast<size_t>(capacity));
    if (n > 0) std::memcpy(buffer, reply.bytes.data(), n);
    return reply.result;
}

int32_t fakeClose(uint32_t serial)
{
    record("CloseComm(" + std::to_string(serial) + ")");
    return 0;
}

} // namespace

size_t FakeVLX730Channel::countCalls(const std::string& prefix) const
{
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(),
                                             [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

ScopedFakeChannel::ScopedFakeChannel(FakeVLX730Channel& fake) : m_saved(hvVLX730Api())
{
    g_fake = &fake;
    hvVLX730Api() = HvVLX730Api{fakeGetConnectNum, fakeGetSerial, fakeOpen, fakeClear, fakeSend, fakeRecv, fakeClose};
}

ScopedFakeChannel::~ScopedFakeChannel()
{
    hvVLX730Api() = m_saved;
    g_fake = nullptr;
}

std::vector<uint8_t> replyFrame(const std::string& command,
                                const std::vector<std::pair<std::string, std::string>>& params)
{
    std::vector<std::vector<uint8_t>> values;
    values.reserve(params.size());
    for (const auto& [name, value] : params) values.emplace_back(value.begin(), value.end());
    std::vector<vlx::FrameParam> fields;
    for (size_t i = 0; i < params.size(); ++i) fields.push_back({params[i].first, values[i]});
    return vlx::encodeType2Frame(command, fields);
}

std::string requestName(const std::vector<uint8_t>& frame)
{
    // The name begins after 'T', the type and two length bytes: 54 32 06 00 followed by "RCURP:"
    // gives "RCURP". The size test keeps begin() + 4 inside the frame.
    if (frame.size() < 4) return {};
    const auto colon = std::find(frame.begin() + 4, frame.end(), uint8_t{':'});
    if (colon == frame.end()) return {};
    return std::string(frame.begin() + 4, colon);
}

std::function<FakeReply(const std::vector<uint8_t>&)> answerWith(UnitSettings settings)
{
    return [settings = std::move(settings)](const std::vector<uint8_t>& request) {
        const std::string name = requestName(request);
        const auto it = settings.find(name);
        if (it == settings.end()) return FakeReply{HVVLX730_TIMEOUT_ERR, {}};
        auto frame = replyFrame(name, it->second);
        // Braced initializers run left to right, so the size is read before the frame is moved
        // from.
        return FakeReply{static_cast<int32_t>(frame.size()), std::move(frame)};
    };
}
