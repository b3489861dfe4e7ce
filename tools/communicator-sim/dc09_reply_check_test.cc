/*
 * Tests CheckReply on replies given as raw bytes, each passed through ReplyOfDatagram so framing
 * faults reach it as junk. Most tests are tables of a reply, the verdict it must get and its
 * detail, run by Expect against a fixed clock. Some replies are written out in full, others are
 * built by Framed with the right CRC and length, and one test uses frames from the dc09 reply
 * library. Plain, encrypted and local-time replies and both CRC forms are covered.
 */
#include "communicator-sim/dc09_reply_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dc09/crc16.h"
#include "dc09/hex.h"
#include "dc09/replies.h"
#include "fixtures/dc09_fakes.h"

namespace gateway {
namespace {

using namespace std::chrono;
using ::testing::HasSubstr;

// 2025-06-15 12:34:56 UTC, the dialler's clock in every case.
constexpr sys_seconds kNoon = sys_days{2025y / June / 15} + 12h + 34min + 56s;
// The key the encrypted message is sent with, as 32 hex digits, so its *ACKs must decrypt with it.
const std::string kKey128 = "000102030405060708090A0B0C0D0E0F";

// A reply frame as a receiver would write it, CRC and length right, with `crc` instead when
// given.
std::string Framed(const std::string& body, std::optional<std::uint16_t> crc = std::nullopt) {
  // The length field is '0' and the body size in 3 hex digits, so the 18-byte ACK body gives 0012;
  // the CRC covers the body only.
  return "\n" + dc09::UpperHexNumber(crc.value_or(dc09::Crc16(body)), 4) + "0" +
         dc09::UpperHexNumber(static_cast<std::uint32_t>(body.size()), 3) + body + "\r";
}

// An ill-formed datagram comes back as junk, whose reason CheckReply returns as its detail, as the
// length and two-replies cases rely on.
ReplyPiece Piece(const std::string& bytes) { return ReplyOfDatagram(bytes); }

struct Case {
  std::string name;
  std::string reply;
  Dc09Verdict verdict;
  std::string detail;  // exactly, or with `contains` a part of it
  bool contains = false;
};

void Expect(const SentMessage& sent, const Case& c, const dc09::Clock& clock) {
  SCOPED_TRACE(c.name);
  const ReplyCheck check = CheckReply(sent, Piece(c.reply), clock);
  EXPECT_EQ(Dc09VerdictName(check.verdict), Dc09VerdictName(c.verdict));
  // For details that go on to show decrypted bytes, a case gives only the part it can know.
  if (c.contains) {
    EXPECT_THAT(check.detail, HasSubstr(c.detail));
  } else {
    EXPECT_EQ(check.detail, c.detail);
  }
}

// A plain NULL "NULL"0001L0#1234[] sent with a CRC in hex.
TEST(CheckReply, JudgesTheRepliesToAPlainMessage) {
  const SentMessage sent{
      {"0001", std::nullopt, "0", "1234"}, dc09::CrcForm::kHex, std::nullopt, false};
  const dc09::FixedClock clock(kNoon);
  // 18 bytes, so a frame of it is 28: LF, 4 CRC digits, 4 length digits, the body and CR.
  const std::string ack_body = "\"ACK\"0001L0#1234[]";
  // A NAK body is 5 + 13 + 19 = 37 bytes, hence 0025. The stale NAK is 61 s off, past the 5 s
  // tolerance. 0018 read as hex is 24, not 18. The doubled frame leaves the second frame's 28
  // bytes after the first CR.
  const Case cases[] = {
      // Worked out apart from this code.
      {"a good ACK",
       "\n"
       "1BC10012\"ACK\"0001L0#1234[]\r",
       Dc09Verdict::kAck, ""},
      {"a good ACK, CRC in lower case",
       "\n"
       "1bc10012\"ACK\"0001L0#1234[]\r",
       Dc09Verdict::kAck, ""},
      {"a good NAK, 1 s behind",
       "\n"
       "AD4B0025\"NAK\"0000R0L0A0[]_12:34:55,06-15-2025\r",
       Dc09Verdict::kNak, "timestamp 12:34:55,06-15-2025, 1 s behind our UTC clock"},
      {"a NAK with a stale time",
       "\n"
       "AF0C0025\"NAK\"0000R0L0A0[]_12:33:55,06-15-2025\r",
       Dc09Verdict::kBad, "the NAK's timestamp 12:33:55,06-15-2025 is 61 s behind our UTC clock"},
      {"a good DUH", Framed("\"DUH\"0001L0#1234[]"), Dc09Verdict::kDuh, ""},

      {"a wrong sequence", Framed("\"ACK\"0002L0#1234[]"), Dc09Verdict::kBad,
       "the ACK echoes the sequence \"0002\", not 0001"},
      {"an L left out", Framed("\"ACK\"0001#1234[]"), Dc09Verdict::kBad,
       "the ACK has no L but the message had L0"},
      {"an R put in", Framed("\"ACK\"0001R0L0#1234[]"), Dc09Verdict::kBad,
       "the ACK has R0 but the message had no R"},
      {"another L", Framed("\"ACK\"0001L00#1234[]"), Dc09Verdict::kBad,
       "the ACK echoes L00, not L0"},
      {"another account", Framed("\"ACK\"0001L0#01234[]"), Dc09Verdict::kBad,
       "the ACK echoes the account #01234, not #1234"},
      {"more after the data", Framed("\"ACK\"0001L0#1234[]_12:34:56,06-15-2025"), Dc09Verdict::kBad,
       "the ACK ends \"[]_12:34:56,06-15-2025\", not \"[]\""},
      {"a DUH without the echo", Framed("\"DUH\"0000R0L0A0[]"), Dc09Verdict::kBad,
       "the DUH echoes the sequence \"0000\", not 0001"},
      {"a NAK with the message's fields", Framed("\"NAK\"0001L0#1234[]_12:34:55,06-15-2025"),
       Dc09Verdict::kBad,
       "the NAK reads \"0001L0#1234[]_12:34:55,06-15-2025\", not 0000R0L0A0[]_ and a timestamp"},
      {"a NAK whose time is no time", Framed("\"NAK\"0000R0L0A0[]_25:34:55,06-15-2025"),
       Dc09Verdict::kBad, "the NAK's timestamp \"25:34:55,06-15-2025\" is no date and time"},
      {"an unknown reply", Framed("\"OK\"0001L0#1234[]"), Dc09Verdict::kBad,
       "the reply's ID is \"OK\", not ACK, *ACK, NAK or DUH"},
      {"an *ACK to a plain message", Framed("\"*ACK\"0001L0#1234[00]"), Dc09Verdict::kBad,
       "an *ACK to a plain message"},

      {"a wrong CRC", Framed(ack_body, 0x1BC2), Dc09Verdict::kBad,
       "the CRC \"1BC2\" is not the body's (1BC1)"},
      {"the CRC over body and CR", Framed(ack_body, dc09::Crc16("\r", dc09::Crc16(ack_body))),
       Dc09Verdict::kBad,
       "the CRC 551B is over the body and the CR; a reply's is over the body (1BC1)"},
      {"the length in decimal",
       "\n"
       "551B0018\"ACK\"0001L0#1234[]\r",
       Dc09Verdict::kBad,
       "the length 0018 gives 24 bytes but the body up to the CR has 18 (the length is in "
       "decimal)"},
      {"a 2-byte CRC",
       "\n"
       "\x1B\xC1"
       "0012\"ACK\"0001L0#1234[]\r",
       Dc09Verdict::kBad, "a 2-byte CRC to a message with a CRC in hex"},
      {"two replies in one datagram", Framed(ack_body) + Framed(ack_body), Dc09Verdict::kBad,
       "the datagram goes on for 28 bytes after the frame's CR"},
  };
  for (const Case& c : cases) Expect(sent, c, clock);
}

TEST(CheckReply, TakesTheLibrarysOwnAckAndDuh) {
  // Receiver 12, no line, a lower-case account and a 2-byte CRC: the library's AckReply and
  // DuhReply must both pass for this head.
  const SentMessage sent{
      {"0042", "12", std::nullopt, "abc123"}, dc09::CrcForm::kBinary, std::nullopt, false};
  const dc09::FixedClock clock(kNoon);
  dc09::FixedPadSource pad("P");
  // The Echo given to the library matches the sent head field for field.
  const dc09::Echo echo{"0042", "12", std::nullopt, "abc123"};
  const ReplyPiece ack =
      Piece(dc09::AckReply({echo, dc09::CrcForm::kBinary, std::nullopt, false}, clock, pad));
  EXPECT_EQ(CheckReply(sent, ack, clock).verdict, Dc09Verdict::kAck);
  const ReplyPiece duh = Piece(dc09::DuhReply(echo, dc09::CrcForm::kBinary));
  EXPECT_EQ(CheckReply(sent, duh, clock).verdict, Dc09Verdict::kDuh);
  // The account echoed in another case is not the account sent.
  const dc09::Echo upper{"0042", "12", std::nullopt, "ABC123"};
  // Only the account's case differs, and the echo is compared byte for byte, so the ACK is bad.
  const ReplyCheck shouted = CheckReply(
      sent, Piece(dc09::AckReply({upper, dc09::CrcForm::kBinary, std::nullopt, false}, clock, pad)),
      clock);
  EXPECT_EQ(shouted.verdict, Dc09Verdict::kBad);
  EXPECT_EQ(shouted.detail, "the ACK echoes the account #ABC123, not #abc123");
}

// "*ADM-CID"0005L0#1234[...] sent in AES-128.
TEST(CheckReply, DecryptsAnEncryptedMessagesAckAndChecksItsTime) {
  // Sent encrypted with kKey128, so the acknowledgement must come as *ACK and a plain ACK is
  // wrong.
  const SentMessage sent{{"0005", std::nullopt, "0", "1234"},
                         dc09::CrcForm::kHex,
                         dc09::AesKey::FromHex(kKey128),
                         false};
  const dc09::FixedClock clock(kNoon);
  // Each *ACK has length 0052 = 82: 18 bytes up to '[' and 64 hex digits, two 16-byte blocks. With
  // 21 bytes of "]_" and timestamp after the '|', the pad is 10 bytes.
  const Case cases[] = {
      // Worked out apart from this code, with `openssl enc -aes-128-cbc -nopad -iv 0`.
      {"a good *ACK, 2 s ahead",
       "\n"
       "67870052\"*ACK\"0005L0#1234[799640F7C17762A5018A56E2DB1A4C39CFD7909827FAD399DA5473B3"
       "E1299C14\r",
       Dc09Verdict::kAck, "timestamp 12:34:58,06-15-2025, 2 s ahead of our UTC clock"},
      {"an *ACK in another key",
       "\n"
       "B5A60052\"*ACK\"0005L0#1234[585A1A5C90142F2EB0D763642EC4B44F00E4465E84F93FCACDA768AE"
       "7CD3F345\r",
       Dc09Verdict::kBad, "the *ACK does not decrypt with the key", true},
      {"an *ACK an hour old",
       "\n"
       "EBA20052\"*ACK\"0005L0#1234[A116A187CAFC3CA08E4DACF64E0939D400BE6A8C18E0F245786518AA"
       "8FBE0090\r",
       Dc09Verdict::kBad,
       "the *ACK's timestamp 11:34:58,06-15-2025 is 3598 s behind our UTC clock"},
      {"a plain ACK", Framed("\"ACK\"0005L0#1234[]"), Dc09Verdict::kBad,
       "a plain ACK to an encrypted message"},
      {"a short cipher", Framed("\"*ACK\"0005L0#1234[ABC]"), Dc09Verdict::kBad,
       "the *ACK's encrypted part \"ABC]\" is not hex of whole 16-byte blocks"},
      {"an *ACK with the wrong sequence", Framed("\"*ACK\"0006L0#1234[00]"), Dc09Verdict::kBad,
       "the *ACK echoes the sequence \"0006\", not 0005"},
      {"a NAK",
       "\n"
       "AD4B0025\"NAK\"0000R0L0A0[]_12:34:55,06-15-2025\r",
       Dc09Verdict::kNak, "timestamp 12:34:55,06-15-2025, 1 s behind our UTC clock"},
  };
  // The NAK gets the same verdict as for a plain message, since a NAK carries no echo and nothing
  // encrypted.
  for (const Case& c : cases) Expect(sent, c, clock);
}

TEST(CheckReply, ComparesAnAckInLocalTimeWithLocalTime) {
  // A receiver three hours ahead of UTC, for an account marked timestamps=local.
  const dc09::FixedClock clock(kNoon, hours(3));
  dc09::FixedPadSource pad("P");
  const std::optional<dc09::AesKey> key = dc09::AesKey::FromHex(kKey128);
  const dc09::Echo echo{"0005", std::nullopt, "0", "1234"};
  const ReplyPiece ack = Piece(dc09::AckReply({echo, dc09::CrcForm::kHex, key, true}, clock, pad));
  SentMessage sent{{"0005", std::nullopt, "0", "1234"}, dc09::CrcForm::kHex, key, true};
  EXPECT_EQ(CheckReply(sent, ack, clock).detail,
            "timestamp 15:34:56,06-15-2025, the same as our local clock");
  // Judged as UTC, the same stamp is 3 h = 10800 s ahead, far past the tolerance.
  sent.local_time = false;
  EXPECT_EQ(CheckReply(sent, ack, clock).detail,
            "the *ACK's timestamp 15:34:56,06-15-2025 is 10800 s ahead of our UTC clock");
}

TEST(CheckReply, WantsTheReplyInTheMessagesCrcForm) {
  // A 2-byte CRC was sent, so the reply's CRC must be two raw bytes right after the LF.
  const SentMessage sent{
      {"9999", std::nullopt, "0", "1234"}, dc09::CrcForm::kBinary, std::nullopt, false};
  const dc09::FixedClock clock(kNoon);
  // The body starts at offset 7 here, and a wrong 2-byte CRC shows in the detail as four hex
  // digits.
  const Case cases[] = {
      {"a good ACK",
       "\n"
       "\xB8"
       "o0012\"ACK\"9999L0#1234[]\r",
       Dc09Verdict::kAck, ""},
      {"a wrong 2-byte CRC",
       "\n"
       "\xB8"
       "p0012\"ACK\"9999L0#1234[]\r",
       Dc09Verdict::kBad, "the CRC \"B870\" is not the body's (B86F)"},
      {"a CRC in hex", Framed("\"ACK\"9999L0#1234[]"), Dc09Verdict::kBad,
       "a CRC in hex to a message with a 2-byte CRC"},
  };
  for (const Case& c : cases) Expect(sent, c, clock);
}

}  // namespace
}  // namespace gateway
