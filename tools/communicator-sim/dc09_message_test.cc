/*
 * Checks the message builder against fixed expected frames for each form (plain, lower case,
 * binary CRC, CRC over body and CR, a raised CRC, AES-128 and AES-256). It then checks the head
 * and content the builder returns, the sequence cycle, and the ADM-CID event text together with
 * its refusals. Each frame case builds one message with a key, or none, and a fixed pad source,
 * and compares the whole frame byte for byte.
 */
#include "communicator-sim/dc09_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures/dc09_fakes.h"

namespace gateway {
namespace {

using namespace std::chrono;

// 2025-06-15 12:34:56 UTC.
constexpr sys_seconds kNoon = sys_days{2025y / June / 15} + 12h + 34min + 56s;

// The frames below were worked out apart from this code: the CRC-16/ARC by a short script,
// the ciphertexts by `openssl enc -aes-N-cbc -nopad -K KEY -iv 0` over pad, '|' and content.
TEST(BuildMessage, WritesTheFrameOfEachForm) {
  struct Case {
    std::string name;
    Dc09Message message;
    Dc09Style style;
    std::string key;  // hex; empty: plain
    std::string pad;  // the fixed pad source's pattern
    sys_seconds time;
    std::string frame;
  };
  // Sets only id, sequence and account and leaves the rest at its defaults, so the frame keeps
  // "L0" unless the line is reset.
  const auto message = [](std::string id, int seq, std::string account) {
    Dc09Message m;
    m.id = std::move(id);
    m.seq = seq;
    m.account = std::move(account);
    return m;
  };
  Dc09Message adm_cid = message("ADM-CID", 42, "ABC123");
  adm_cid.receiver = "AB12";
  adm_cid.line = "3";
  adm_cid.event = "1130 01 005";
  adm_cid.timestamp = true;
  Dc09Message sia = message("SIA-DCS", 9999, "1234");
  sia.event = "Nri1/BA5";
  sia.extended = {"X023.54", "Y047.37"};
  Dc09Message no_line = message("NULL", 7, "0427");
  // Drops the L part: in the expected frame the account follows the sequence "0007" directly.
  no_line.line.reset();
  Dc09Message encrypted = message("ADM-CID", 5, "1234");
  encrypted.event = "1130 01 005";
  const Case cases[] = {
      {"a plain NULL",
       message("NULL", 1, "1234"),
       {},
       "",
       "",
       kNoon,
       "\n"
       "DBA30013\"NULL\"0001L0#1234[]\r"},
      {"ADM-CID with R, L and a timestamp, in lower case",
       adm_cid,
       {.lowercase = true},
       "",
       "",
       kNoon,
       "\n"
       "df4e0044\"ADM-CID\"0042Rab12L3#abc123[#abc123|1130 01 005]_12:34:56,06-15-2025\r"},
      {"SIA-DCS with extended data and a 2-byte CRC",
       sia,
       {.crc_form = dc09::CrcForm::kBinary},
       "",
       "",
       kNoon,
       "\n"
       "\xCC\x81"
       "0036\"SIA-DCS\"9999L0#1234[#1234|Nri1/BA5][X023.54][Y047.37]\r"},
      {"the CRC over body and CR, the length in decimal, no L",
       no_line,
       {.crc_includes_cr = true},
       "",
       "",
       kNoon,
       "\n"
       "F37D0017\"NULL\"0007#0427[]\r"},
      {"a CRC one too high",
       message("NULL", 1, "1234"),
       {.bad_crc = true},
       "",
       "",
       kNoon,
       "\n"
       "DBA40013\"NULL\"0001L0#1234[]\r"},
      // The pad's '|', '[' and ']' have their top bit flipped, as a pad may not hold them.
      {"ADM-CID in AES-128",
       encrypted,
       {},
       "00CF3BA3E3CC6CC2887CA4115725F521",
       "|[]AB",
       kNoon,
       "\n"
       "0F5C0076\"*ADM-CID\"0005L0#1234[B4FDD06379C08FCFDBEC2381EDBE76F88D3C9310C5D213B608FCEA"
       "150E5C1E36B93F00EA06ECA3BCA20CB2081626E0EE\r"},
      {"NULL in AES-256, lower case",
       message("NULL", 100, "5678"),
       {.lowercase = true},
       "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF",
       std::string(1, '\0'),
       sys_days{2024y / December / 31} + 23h + 59min + 59s,
       "\n"
       "76f20053\"*NULL\"0100L0#5678[2d27f35390b766b9d08a3595ab3fa6b5e7dad0adfd2a9e0e234bac"
       "713a31a551\r"},
  };
  // Plain cases get the pad "P", which is only read when encrypting, so their frames do not depend
  // on it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<dc09::AesKey> key;
    if (!c.key.empty()) key = dc09::AesKey::FromHex(c.key);
    dc09::FixedPadSource pad(c.pad.empty() ? "P" : c.pad);
    const BuiltMessage built = BuildMessage(c.message, c.style, key, c.time, pad);
    EXPECT_EQ(built.frame, c.frame);
    // The encrypted flag follows the presence of a key alone.
    EXPECT_EQ(built.encrypted, key.has_value());
  }
}

TEST(BuildMessage, GivesTheHeadAsWrittenAndTheContentBeforeEncryption) {
  Dc09Message message;
  message.id = "ADM-CID";
  message.account = "ABC123";
  message.receiver = "F1";
  message.line.reset();
  message.event = "3401 02 007";
  dc09::FixedPadSource pad("P");
  const BuiltMessage built =
      BuildMessage(message, {.lowercase = true},
                   dc09::AesKey::FromHex("00CF3BA3E3CC6CC2887CA4115725F521"), kNoon, pad);
  // The sequence defaults to 1 and is written "0001". Lower case reaches the returned head as well
  // as the frame, so "F1" comes back "f1" and "ABC123" comes back "abc123", and a reset line is
  // absent.
  EXPECT_EQ(built.head.seq, "0001");
  EXPECT_EQ(built.head.receiver, "f1");
  EXPECT_EQ(built.head.line, std::nullopt);
  EXPECT_EQ(built.head.account, "abc123");
  // An encrypted message carries a timestamp without being asked.
  EXPECT_EQ(built.content, "#abc123|3401 02 007]_12:34:56,06-15-2025");
}

TEST(SequenceNumbers, CountFrom0001To9999AndGoOnWith0001) {
  EXPECT_EQ(SeqText(1), "0001");
  EXPECT_EQ(SeqText(9999), "9999");
  EXPECT_EQ(NextSeq(1), 2);
  EXPECT_EQ(NextSeq(9998), 9999);
  EXPECT_EQ(NextSeq(9999), 1);
  // 0 also steps to 1, like 9999, so the cycle never yields 0000.
  EXPECT_EQ(NextSeq(0), 1);
}

TEST(AdmCidEvent, WritesQualifierEventPartitionAndZone) {
  EXPECT_EQ(AdmCidEvent("E130", "01", "005"), "1130 01 005");
  EXPECT_EQ(AdmCidEvent("R401", "02", "012"), "3401 02 012");
  EXPECT_EQ(AdmCidEvent("P570", "99", "999"), "6570 99 999");
  // A digit qualifier passes through as it is written.
  EXPECT_EQ(AdmCidEvent("3130", "00", "000"), "3130 00 000");
  struct Bad {
    const char* code;
    const char* partition;
    const char* zone;
    const char* message;
  };
  // Each case breaks one rule. "E13" and "E1A0" fail the shape check of length and digits before
  // the qualifier is looked at, while "X130" has the right shape and fails only on its first
  // character.
  const Bad bad[] = {
      {"X130", "01", "005", "event \"X130\" does not start with E, R or P (or 1, 3, 6)"},
      {"E13", "01", "005", "event \"E13\" is not a qualifier and 3 digits, such as E130 or R401"},
      {"E1A0", "01", "005", "event \"E1A0\" is not a qualifier and 3 digits, such as E130 or R401"},
      {"E130", "1", "005", "partition \"1\" is not 2 digits"},
      {"E130", "01", "05a", "zone \"05a\" is not 3 digits"},
  };
  // Any accepted input is a test failure, and the exception's text must match exactly.
  for (const Bad& b : bad) {
    try {
      AdmCidEvent(b.code, b.partition, b.zone);
      ADD_FAILURE() << b.code << " accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), b.message);
    }
  }
}

}  // namespace
}  // namespace gateway
