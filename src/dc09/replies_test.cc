/*
 * Pins replies down to the byte with a fixed clock and a fixed pad, so each framed reply, CRC and
 * length included, compares as a literal string. The encrypted ACK is checked by decrypting its
 * hex content instead of comparing its bytes.
 */
#include "dc09/replies.h"

#include <gtest/gtest.h>

#include <string>

#include "dc09/hex.h"
#include "fixtures/dc09_fakes.h"

namespace gateway::dc09 {
namespace {

using namespace std::chrono;

const sys_seconds kNoon = sys_days(year(2024) / March / 15) + hours(12);

class RepliesTest : public testing::Test {
 protected:
  // The two hours are what make the local-time *ACK read 14:00 where the other reads 12:00.
  FixedClock clock_{kNoon, hours(2)};
  FixedPadSource pad_{"0123456789"};
};

TEST_F(RepliesTest, AckEchoesTheFieldsAsReceivedAndLeavesAbsentOnesOut) {
  EXPECT_EQ(
      AckReply({{"0042", std::nullopt, std::nullopt, "12ab"}, CrcForm::kHex, std::nullopt, false},
               clock_, pad_),
      "\n06B70010\"ACK\"0042#12ab[]\r");
  EXPECT_EQ(
      AckReply({{"0042", "0", "12", "12ab"}, CrcForm::kHex, std::nullopt, false}, clock_, pad_),
      "\n775A0015\"ACK\"0042R0L12#12ab[]\r");
}

TEST_F(RepliesTest, EncryptedAckCarriesTheReceiversTimeInTheAccountsClock) {
  const AesKey key =
      *AesKey::FromHex("00067880F5E256C7C47EEF1BB4E86325E82DCEBCDFAD870F21490F3DAED05397");
  for (const bool local : {false, true}) {
    const std::string reply =
        AckReply({{"0042", "1", "0", "12ab"}, CrcForm::kHex, key, local}, clock_, pad_);
    const std::string head = "\"*ACK\"0042R1L0#12ab[";
    // A hex-form frame starts with LF, four CRC digits and four length digits, so the body begins
    // at offset 9. The hex content ends one byte before the closing CR, which is why 10 bytes come
    // off the size.
    ASSERT_EQ(reply.substr(9, head.size()), head);
    const std::string hex = reply.substr(9 + head.size(), reply.size() - 10 - head.size());
    EXPECT_EQ(AesCbcDecrypt(key, *DecodeHex(hex)),
              local ? "0123456789|]_14:00:00,03-15-2024" : "0123456789|]_12:00:00,03-15-2024");
  }
}

TEST_F(RepliesTest, NakAndDuhWithoutEchoCarryFixedFields) {
  // In binary form the CRC is two raw bytes, while the length stays four hex digits.
  EXPECT_EQ(NakReply(kNoon, CrcForm::kBinary),
            "\n\xC6\xF1"
            "0025\"NAK\"0000R0L0A0[]_12:00:00,03-15-2024\r");
  EXPECT_EQ(DuhReply(std::nullopt, CrcForm::kHex), "\n66D10011\"DUH\"0000R0L0A0[]\r");
}

}  // namespace
}  // namespace gateway::dc09
