#pragma once
// CRC-16/XMODEM: polynomial 0x1021, initial value 0, most significant bit first, no
// reflection, no final XOR. Protects the data of every image block.
#include <cstdint>
#include <span>

namespace vlx {

uint16_t crc16Xmodem(std::span<const uint8_t> data);

} // namespace vlx
