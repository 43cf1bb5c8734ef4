/*
 * Wraps one open-to-close session on the USB-serial API. The handle lives in the global
 * g_hSerialComm rather than in the object, so one session must end before the next begins.
 */
#include "transfer/SerialPort.h"

#include "platform/Hv730UsbSerialEx.h"
#include "transfer/UpdateStatus.h"

#include <algorithm>

namespace {
// Queue sizes and speed the port is opened with.
constexpr int32_t kInQueue = 5120;
constexpr int32_t kOutQueue = 5120;
constexpr int32_t kBaudRate = 19200;
} // namespace

// m_openResult must stay declared before m_open, whose initializer reads it.
SerialPort::SerialPort()
    : m_openResult(hv730UsbSerialApi().openComm(static_cast<uint16_t>(g_nConnectPort.load()), kInQueue, kOutQueue,
                                                kBaudRate, &g_hSerialComm)),
      m_open(m_openResult >= 0)
{
}

SerialPort::~SerialPort() { close(); }

void SerialPort::flush()
{
    hv730UsbSerialApi().flushComm(g_hSerialComm, 0);
    hv730UsbSerialApi().flushComm(g_hSerialComm, 1);
}

int32_t SerialPort::write(std::span<const uint8_t> frame)
{
    return hv730UsbSerialApi().writeComm(g_hSerialComm, frame.data(), static_cast<int32_t>(frame.size()));
}

int32_t SerialPort::read(std::span<uint8_t> buffer)
{
    std::fill(buffer.begin(), buffer.end(), uint8_t{0});
    const auto size = static_cast<int32_t>(buffer.size());
    // Only the upper end is capped; a negative result reaches the caller unchanged.
    return std::min(hv730UsbSerialApi().readComm(g_hSerialComm, buffer.data(), size), size);
}

void SerialPort::close()
{
    if (!m_open) return;
    // Clearing the flag makes a second close, such as the destructor's after an explicit one, do
    // nothing.
    m_open = false;
    hv730UsbSerialApi().closeComm(g_hSerialComm);
}
