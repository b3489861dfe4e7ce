// The CRC that guards every DC-09 frame: CRC-16/ARC (polynomial 0x8005 reflected, that is 0xA001,
// initial value 0, no final xor).
#pragma once

#include <cstdint>
#include <string_view>

namespace gateway::dc09 {

// The CRC of `bytes` continued from `crc` (0 to start); "123456789" gives 0xBB3D.
std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc = 0);

}  // namespace gateway::dc09
