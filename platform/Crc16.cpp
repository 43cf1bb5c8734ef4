#include "platform/Crc16.h"

#include <array>

namespace vlx {
namespace {

// One step of the bitwise CRC for every byte value, so a block costs one lookup per byte.
constexpr std::array<uint16_t, 256> makeTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        auto crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
        table[byte] = crc;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

uint16_t crc16Xmodem(std::span<const uint8_t> data)
{
    uint16_t crc = 0;
    for (uint8_t byte : data) crc = static_cast<uint16_t>((crc << 8) ^ kTable[((crc >> 8) ^ byte) & 0xFF]);
    return crc;
}

} // namespace vlx
