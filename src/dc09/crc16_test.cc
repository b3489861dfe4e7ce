/*
 * Checks Crc16 against fixed values, including empty input and two DC-09 bodies.
 */
#include "dc09/crc16.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway::dc09 {
namespace {

TEST(Crc16, GivesTheArcCheckValuesAndContinues) {
  struct Case {
    std::string bytes;
    std::uint16_t crc;
  };
  const Case cases[] = {
      {"", 0x0000},
      {"123456789", 0xBB3D},
      {"\"NULL\"0001L0#1234[]", 0xDBA3},
      {"\"ADM-CID\"0002L0#1234[#1234|1130 01 005]", 0xB9E9},
      {std::string("\x00\xFF", 2), 0x4040},
  };
  for (const Case& c : cases) EXPECT_EQ(Crc16(c.bytes), c.crc) << c.bytes;
  // Passing a prefix's CRC as the start value for the rest gives the CRC of the whole.
  EXPECT_EQ(Crc16("6789", Crc16("12345")), 0xBB3D);
}

}  // namespace
}  // namespace gateway::dc09
