#include "dc09/crc16.h"

#include <array>

namespace gateway::dc09 {

namespace {

// A byte at a time: the NULL flood of thousands of panels is checked on one core.
constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    std::uint16_t crc = static_cast<std::uint16_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>(crc >> 1 ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kTable = MakeTable();

}  // namespace

std::uint16_t Crc16(std::string_view bytes, std::uint16_t crc) {
  for (const char c : bytes) {
    crc =
        static_cast<std::uint16_t>(crc >> 8 ^ kTable[(crc ^ static_cast<unsigned char>(c)) & 0xFF]);
  }
  return crc;
}

}  // namespace gateway::dc09
