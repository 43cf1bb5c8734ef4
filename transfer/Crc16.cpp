/*
 * Computes a CRC-16 bit by bit; empty input gives 0.
 */
#include "transfer/Crc16.h"

uint16_t crc16Xmodem(std::span<const uint8_t> data)
{
    uint16_t crc = 0;
    for (const uint8_t byte : data) {
        // The byte enters the high half because bit 15 is tested first.
        crc = static_cast<uint16_t>(crc ^ (byte << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}
