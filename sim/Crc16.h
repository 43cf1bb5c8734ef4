#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, MSB first, no reflection, no final XOR.
#include <cstdint>
#include <span>

namespace vlxsim {

uint16_t crc16Xmodem(std::span<const uint8_t> data);

} // namespace vlxsim
