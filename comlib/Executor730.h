#pragma once
// The executor over the VLX730 USB command channel. The channel is named by the unit's
// serial number; every library call goes through the table hvVLX730Api().
#include "comlib/Executor.h"

#include <cstdint>
#include <vector>

namespace halvik::com::VLX730 {

class Executor730 final : public Executor {
public:
    Executor730() = default;

    bool isOpen() const override;
    void close() override;
    void send(const std::vector<uint8_t>& frame) override;
    std::vector<uint8_t> receiveRaw(int32_t capacity, int32_t timeoutMs) override;
    void receive(Icmd::State state, Icmd& cmd) override;

    // Closes an open channel.
    ~Executor730() override;

    // Opens the channel to the unit with this serial number (one try), closing any channel
    // already open. Returns the success result, or the error result of the library call;
    // never throws it.
    ExecResult open(uint32_t serial);

    // Throws an error result for a negative library result, with the text
    // "<functionName> : <ERROR_NAME>(<result>)" and details [error number, operation].
    static void checkCommResult(int32_t result, int32_t operation, const char* functionName);

    uint32_t serial() const { return m_serial; }

private:
    uint32_t m_serial = 0;
};

} // namespace halvik::com::VLX730
