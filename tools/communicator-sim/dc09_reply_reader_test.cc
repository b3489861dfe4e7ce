/*
 * Checks the reply reader on DC-09 frames fed in every possible split, on each kind of junk with
 * the reason it gives, and on single datagrams. ReadAll acts as a TCP stream: it feeds `step`
 * bytes at a time, drains Next after each feed and ends with Rest, so a test sees every piece the
 * reader gives. BinaryAckWithCrcByte builds the hard case, a 2-byte CRC that holds an LF or a CR,
 * which the reader must not take as framing.
 */
#include "communicator-sim/dc09_reply_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dc09/crc16.h"

namespace gateway {
namespace {

using Kind = ReplyPiece::Kind;

// The length 0012 is hex for 18, the bytes from the first '"' up to the CR, so this is a frame.
// With the LF, the 8 header bytes and the CR it makes 28 bytes.
const std::string kAck =
    "\n"
    "1BC10012\"ACK\"0001L0#1234[]\r";
// The length 0025 is hex for 37, the size of this longer body.
const std::string kNak =
    "\n"
    "AD4B0025\"NAK\"0000R0L0A0[]_12:34:55,06-15-2025\r";

// Everything the reader gives for `stream` fed in pieces of `step` bytes, then its rest.
std::vector<ReplyPiece> ReadAll(const std::string& stream, std::size_t step) {
  ReplyReader reader;
  std::vector<ReplyPiece> pieces;
  for (std::size_t at = 0; at < stream.size(); at += step) {
    // When fewer than `step` bytes are left, substr gives only what is left, so the last feed may
    // be shorter.
    reader.Feed(std::string_view(stream).substr(at, step));
    while (std::optional<ReplyPiece> piece = reader.Next()) pieces.push_back(*piece);
  }
  if (std::optional<ReplyPiece> rest = reader.Rest()) pieces.push_back(*rest);
  return pieces;
}

// An ACK in the 2-byte form whose CRC holds `byte`, found by trying sequence numbers.
std::string BinaryAckWithCrcByte(char byte) {
  // Every sequence number gives an 18-byte body, so the length stays 0012 while the CRC changes.
  // If no try's high or low byte is `byte`, the empty result makes the test's ASSERT fail.
  for (int seq = 0; seq < 10000; ++seq) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04d", seq);
    const std::string body = std::string("\"ACK\"") + digits + "L0#1234[]";
    const std::uint16_t crc = dc09::Crc16(body);
    if (static_cast<char>(crc >> 8) == byte || static_cast<char>(crc & 0xFF) == byte) {
      // The high byte comes first, then the low one, in the two bytes between the LF and the
      // length.
      return "\n" + std::string{static_cast<char>(crc >> 8), static_cast<char>(crc & 0xFF)} +
             "0012" + body + "\r";
    }
  }
  return {};
}

TEST(ReplyReader, FindsFramesByTheirLengthHoweverTheBytesArrive) {
  const std::string lf_in_crc = BinaryAckWithCrcByte('\n');
  const std::string cr_in_crc = BinaryAckWithCrcByte('\r');
  ASSERT_FALSE(lf_in_crc.empty());
  ASSERT_FALSE(cr_in_crc.empty());
  const std::string stream = kAck + lf_in_crc + kNak + cr_in_crc;
  // Every step from 1 byte up to the whole stream, so each frame boundary, and each CR or LF
  // inside a CRC, falls at every point of some split.
  for (std::size_t step = 1; step <= stream.size(); ++step) {
    SCOPED_TRACE(step);
    const std::vector<ReplyPiece> pieces = ReadAll(stream, step);
    ASSERT_EQ(pieces.size(), 4u);
    for (const ReplyPiece& piece : pieces) EXPECT_EQ(piece.kind, Kind::kFrame) << piece.why;
    EXPECT_EQ(pieces[0].bytes, kAck);
    EXPECT_EQ(pieces[1].bytes, lf_in_crc);
    EXPECT_EQ(pieces[2].bytes, kNak);
    EXPECT_EQ(pieces[3].bytes, cr_in_crc);
  }
}

TEST(ReplyReader, TellsWhatIsNoFrameAndGoesOnWithTheNext) {
  struct Case {
    std::string stream;
    std::string why;
    std::string junk;
  };
  // Each bad frame is followed by kAck to show that the reader goes on with the next frame. 0010
  // is 16 against 18. 0018 is 24 as hex but 18 as decimal. 001G is not hex. A space stands at
  // offset 9 where the '"' belongs. 0011 is 17 against the 19 bytes left by the extra ']'.
  const Case cases[] = {
      {"ok!" + kAck, "3 bytes before the LF", "ok!"},
      {"\n"
       "1BC10010\"ACK\"0001L0#1234[]\r" +
           kAck,
       "the length 0010 gives 16 bytes but the body up to the CR has 18",
       "\n"
       "1BC10010\"ACK\"0001L0#1234[]\r"},
      // 18 bytes, written as decimal "0018" = 24 in hex.
      {"\n"
       "1BC10018\"ACK\"0001L0#1234[]\r" +
           kAck,
       "the length 0018 gives 24 bytes but the body up to the CR has 18 (the length is in "
       "decimal)",
       "\n"
       "1BC10018\"ACK\"0001L0#1234[]\r"},
      {"\n"
       "1BC1001G\"ACK\"0001L0#1234[]\r" +
           kAck,
       "the length \"001G\" is not 4 hex digits",
       "\n"
       "1BC1001G\"ACK\"0001L0#1234[]\r"},
      {"\n"
       "1BC10012 ACK\"0001L0#1234[]\r" +
           kAck,
       "no '\"' where a body starts after an LF",
       "\n"
       "1BC10012 ACK\"0001L0#1234[]\r"},
      {"\n"
       "1BC10011\"ACK\"0001L0#1234[]]\r" +
           kAck,
       "the length 0011 gives 17 bytes but the body up to the CR has 19",
       "\n"
       "1BC10011\"ACK\"0001L0#1234[]]\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<ReplyPiece> pieces = ReadAll(c.stream, 1);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].kind, Kind::kJunk);
    EXPECT_EQ(pieces[0].why, c.why);
    EXPECT_EQ(pieces[0].bytes, c.junk);
    EXPECT_EQ(pieces[1].kind, Kind::kFrame);
    EXPECT_EQ(pieces[1].bytes, kAck);
  }
}

// The length 0012 puts the CR at offset 27, where a ']' is. The only CR is kAck's, which lies past
// its LF, so the reader gives this frame up at that LF.
TEST(ReplyReader, GivesUpAFrameWithoutItsCrAtTheNextLf) {
  // Junk from the LF to the next frame's LF; that frame is read as usual.
  const std::string stream =
      "\n"
      "1BC10012\"ACK\"0001L0#1234[]]]" +
      kAck;
  const std::vector<ReplyPiece> pieces = ReadAll(stream, stream.size());
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].why, "no CR where the length 0012 ends the body");
  EXPECT_EQ(pieces[0].bytes,
            "\n"
            "1BC10012\"ACK\"0001L0#1234[]]]");
  EXPECT_EQ(pieces[1].bytes, kAck);
}

// 20 bytes end inside the body, before the CR at offset 27 and below the size limit, so Next holds
// them. Rest then gives them as junk and leaves nothing behind.
TEST(ReplyReader, WaitsForAFrameToCompleteAndGivesItUpAsJunkAtTheEnd) {
  ReplyReader reader;
  reader.Feed(kAck.substr(0, 20));
  EXPECT_EQ(reader.Next(), std::nullopt);
  EXPECT_TRUE(reader.Holding());
  const std::optional<ReplyPiece> rest = reader.Rest();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->kind, Kind::kJunk);
  EXPECT_EQ(rest->why, "an incomplete frame of 20 bytes");
  EXPECT_FALSE(reader.Holding());
  EXPECT_EQ(reader.Rest(), std::nullopt);
}

// The first ACK is a frame, but the 28 bytes of the second make the whole datagram junk. 27 bytes
// lack the CR, and a leading "x" is junk before the LF.
TEST(ReplyOfDatagram, TakesExactlyOneFrame) {
  EXPECT_EQ(ReplyOfDatagram(kAck).kind, Kind::kFrame);
  EXPECT_EQ(ReplyOfDatagram(kAck).bytes, kAck);
  const ReplyPiece two = ReplyOfDatagram(kAck + kAck);
  EXPECT_EQ(two.kind, Kind::kJunk);
  EXPECT_EQ(two.why, "the datagram goes on for 28 bytes after the frame's CR");
  EXPECT_EQ(two.bytes, kAck + kAck);
  EXPECT_EQ(ReplyOfDatagram(kAck.substr(0, 27)).why, "an incomplete frame of 27 bytes");
  EXPECT_EQ(ReplyOfDatagram("").why, "an empty datagram");
  EXPECT_EQ(ReplyOfDatagram("x" + kAck).why, "1 byte before the LF");
}

}  // namespace
}  // namespace gateway
