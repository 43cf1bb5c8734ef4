#pragma once
// The USB-serial port of one exchange: opens port g_nConnectPort into g_hSerialComm and
// closes it again when the guard goes away, so every path of an exchange closes it.
#include <cstdint>
#include <span>

class SerialPort {
public:
    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool isOpen() const { return m_open; }
    int32_t openResult() const { return m_openResult; }
    // Discards pending data: kind 0, then kind 1.
    void flush();
    // Writes the whole frame in one call; negative on failure.
    int32_t write(std::span<const uint8_t> frame);
    // Zeroes the buffer and reads once; the result never exceeds the buffer's size.
    int32_t read(std::span<uint8_t> buffer);
    void close();

private:
    int32_t m_openResult;
    bool m_open;
};
