#pragma once
// Puts a fault injector in front of the real USB-serial library: the n-th open fails, or
// writes of frames that match a predicate fail. Restores the real table when destroyed.
#include "platform/Hv730UsbSerialEx.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <span>

class UsbSerialFaults {
public:
    UsbSerialFaults()
    {
        s_self = this;
        auto& api = hv730UsbSerialApi();
        api.openComm = &openComm;
        api.writeComm = &writeComm;
    }
    ~UsbSerialFaults()
    {
        hv730UsbSerialApi() = hv730UsbSerialRealApi();
        s_self = nullptr;
    }
    UsbSerialFaults(const UsbSerialFaults&) = delete;
    UsbSerialFaults& operator=(const UsbSerialFaults&) = delete;

    int failOpenNumber = -1;                                  // 1-based count of opens
    std::function<bool(std::span<const uint8_t>)> failWrite;  // frames whose write fails
    std::atomic<int> opens{0};
    std::atomic<int> failedWrites{0};

private:
    static int32_t openComm(uint16_t port, int32_t a, int32_t b, int32_t c, uint32_t* handle)
    {
        if (++s_self->opens == s_self->failOpenNumber) return HV730_ERR_OPEN;
        return hv730UsbSerialRealApi().openComm(port, a, b, c, handle);
    }
    static int32_t writeComm(uint32_t handle, const uint8_t* data, int32_t size)
    {
        if (s_self->failWrite && size > 0 && s_self->failWrite({data, static_cast<size_t>(size)})) {
            ++s_self->failedWrites;
            return HV730_ERR_WRITE;
        }
        return hv730UsbSerialRealApi().writeComm(handle, data, size);
    }
    static inline UsbSerialFaults* s_self = nullptr;
};

inline bool frameHasText(std::span<const uint8_t> frame, const char* text)
{
    const size_t n = std::strlen(text);
    for (size_t i = 0; i + n <= frame.size(); ++i)
        if (std::memcmp(frame.data() + i, text, n) == 0) return true;
    return false;
}
