#pragma once
// A scripted stand-in for the USB-serial library, installed in hv730UsbSerialApi() for the
// lifetime of the object (the previous table is put back on destruction). Each function
// takes its result from a per-function script, falling back to a default once the script is
// used up, and every call and every written frame is recorded with the clock's time.
// Thread-safe: an exchange may run on a worker thread while the test inspects the record.
// A second fake made while one is installed takes over until it is destroyed.
#include "platform/FrameEncoder.h"
#include "platform/Clock.h"
#include "platform/Hv730UsbSerialEx.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class FakeUsbSerial {
public:
    struct Call {
        std::string name;   // "check", "open", "flush", "write", "read", "close"
        int32_t arg = 0;    // port, flush kind, byte count, buffer size or handle
        int32_t result = 0;
        uint64_t tickMs = 0; // vlx::clock().tickMs() at the call
    };
    struct ReadStep {
        int32_t result = 0;          // what readComm returns
        std::vector<uint8_t> bytes;  // what it places in the buffer (cut to the buffer's size)
    };

    FakeUsbSerial()
    {
        m_previous = s_active;
        s_active = this;
        m_saved = hv730UsbSerialApi();
        hv730UsbSerialApi() = Hv730UsbSerialApi{&checkPortThunk, &openThunk, &flushThunk,
                                                &writeThunk, &readThunk, &closeThunk};
    }
    ~FakeUsbSerial()
    {
        hv730UsbSerialApi() = m_saved;
        s_active = m_previous;
    }
    FakeUsbSerial(const FakeUsbSerial&) = delete;
    FakeUsbSerial& operator=(const FakeUsbSerial&) = delete;

    // ---- script (set before the code under test runs, or under lock()) ----
    std::deque<int32_t> openResults;   // then defaultOpenResult
    int32_t defaultOpenResult = 0;
    uint32_t handle = 0x5A;            // stored through the handle pointer by a successful open
    std::deque<int32_t> writeResults;  // then defaultWriteResult, or the frame size when unset
    std::optional<int32_t> defaultWriteResult;
    std::deque<ReadStep> reads;        // then defaultRead
    ReadStep defaultRead;              // 0: nothing has arrived
    int32_t checkPortResult = 0;
    std::array<uint8_t, 256> portTable{}; // copied into the caller's table by checkPort

    void queueReply(std::vector<uint8_t> bytes)
    {
        const auto n = static_cast<int32_t>(bytes.size());
        reads.push_back({n, std::move(bytes)});
    }
    void queueEmptyReads(int count) { for (int i = 0; i < count; ++i) reads.push_back({0, {}}); }
    void queueReadResult(int32_t result) { reads.push_back({result, {}}); }
    void replyAlways(std::vector<uint8_t> bytes)
    {
        defaultRead = {static_cast<int32_t>(bytes.size()), std::move(bytes)};
    }

    // ---- record ----
    std::vector<Call> calls() const { std::lock_guard l(m_mutex); return m_calls; }
    std::vector<std::vector<uint8_t>> written() const { std::lock_guard l(m_mutex); return m_written; }
    std::vector<std::string> callNames() const
    {
        std::vector<std::string> names;
        for (const auto& c : calls()) names.push_back(c.name);
        return names;
    }
    int count(std::string_view name) const
    {
        const auto all = calls();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Call& c) { return c.name == name; }));
    }
    // Successful opens not yet matched by a close.
    int openPorts() const { std::lock_guard l(m_mutex); return m_openPorts; }
    std::unique_lock<std::mutex> lock() { return std::unique_lock(m_mutex); }

private:
    static inline FakeUsbSerial* s_active = nullptr;

    void record(const char* name, int32_t arg, int32_t result)
    {
        m_calls.push_back({name, arg, result, vlx::clock().tickMs()});
    }

    static int32_t checkPortThunk(const char16_t*, uint8_t* table)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        if (table != nullptr && f.checkPortResult == 0) std::copy(f.portTable.begin(), f.portTable.end(), table);
        f.record("check", 0, f.checkPortResult);
        return f.checkPortResult;
    }
    static int32_t openThunk(uint16_t port, int32_t, int32_t, int32_t, uint32_t* h)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        int32_t result = f.defaultOpenResult;
        if (!f.openResults.empty()) { result = f.openResults.front(); f.openResults.pop_front(); }
        if (result >= 0) {
            if (h != nullptr) *h = f.handle;
            ++f.m_openPorts;
        }
        f.record("open", port, result);
        return result;
    }
    static int32_t flushThunk(uint32_t, int32_t kind)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        f.record("flush", kind, 0);
        return 0;
    }
    static int32_t writeThunk(uint32_t, const uint8_t* data, int32_t size)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        int32_t result = f.defaultWriteResult.value_or(size);
        if (!f.writeResults.empty()) { result = f.writeResults.front(); f.writeResults.pop_front(); }
        f.m_written.emplace_back(data, data + std::max(size, 0));
        f.record("write", size, result);
        return result;
    }
    static int32_t readThunk(uint32_t, uint8_t* buffer, int32_t size)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        ReadStep step = f.defaultRead;
        if (!f.reads.empty()) { step = std::move(f.reads.front()); f.reads.pop_front(); }
        const size_t n = std::min(step.bytes.size(), static_cast<size_t>(std::max(size, 0)));
        if (n > 0) std::memcpy(buffer, step.bytes.data(), n);
        f.record("read", size, step.result);
        return step.result;
    }
    static int32_t closeThunk(uint32_t h)
    {
        auto& f = *s_active;
        std::lock_guard l(f.m_mutex);
        if (h == f.handle && f.m_openPorts > 0) --f.m_openPorts;
        f.record("close", static_cast<int32_t>(h), 0);
        return 0;
    }

    Hv730UsbSerialApi m_saved{};
    FakeUsbSerial* m_previous = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::vector<uint8_t>> m_written;
    int m_openPorts = 0;
};

// A reply frame "NAME:" with the given (name, value) parameters, as the unit would send it.
inline std::vector<uint8_t> fakeReply(std::string_view command,
                                      std::initializer_list<std::pair<std::string_view, std::string_view>> params)
{
    std::vector<vlx::FrameParam> list;
    for (const auto& [name, value] : params)
        list.push_back({name, {reinterpret_cast<const uint8_t*>(value.data()), value.size()}});
    return vlx::encodeType2Frame(command, list);
}
