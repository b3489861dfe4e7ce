/*
 * These tests feed FrameScanner the same stream whole, a byte at a time and cut in two at every
 * point, and expect the same frames each time. They check that a frame comes out the moment its CR
 * arrives, which CRC form each frame has, recovery from wrong lengths, the 4 KiB limit, and that
 * bytes with no LF are not held. FrameOfDatagram cases come last.
 */
#include "dc09/frame_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc09/frame_check.h"

namespace gateway::dc09 {
namespace {

// The body is 19 bytes, which is 0x13.
const std::string kNull = "\nDBA30013\"NULL\"0001L0#1234[]\r";
// The body is 39 bytes, which is 0x27. Read as decimal, 27 points to a place inside the body where
// no CR stands.
const std::string kAdmCid = "\nB9E90027\"ADM-CID\"0002L0#1234[#1234|1130 01 005]\r";
// The CRC 0x0A0D in the binary form: an LF and a CR before the length.
const std::string kBinaryLfCr("\n\n\r0013\"NULL\"9390L0#1003[]\r", 27);
// The length 21 written in decimal (the crc-includes-cr form); read as hex it is 33.
const std::string kDecimalLength = "\n75CA0021\"NULL\"0004R1L0#4321[]\r";

// Every frame the scanner gives for `pieces` fed one after the other, then "end" or "too long".
std::vector<std::string> Scanned(const std::vector<std::string>& pieces) {
  // After each piece, Next is called until it needs more. kTooLong ends the run, as it ends a
  // connection. Finish is never called.
  FrameScanner scanner;
  std::vector<std::string> found;
  for (const std::string& piece : pieces) {
    scanner.Feed(piece);
    while (true) {
      ScanResult result = scanner.Next();
      if (result.kind == ScanResult::Kind::kNeedMore) break;
      if (result.kind == ScanResult::Kind::kTooLong) {
        found.push_back("too long");
        return found;
      }
      found.push_back(result.frame.bytes);
    }
  }
  return found;
}

// One piece for each byte of `bytes`.
std::vector<std::string> ByteByByte(const std::string& bytes) {
  std::vector<std::string> pieces;
  for (const char c : bytes) pieces.emplace_back(1, c);
  return pieces;
}

TEST(FrameScanner, FindsFramesWhateverTheReadsAre) {
  // Each part of the stream tests a skip. "junk\r\r" has no LF. "\n\nZZ" gives two LFs without a
  // header. "\r\n" is an LF whose next bytes are not a binary header. The cut-off "\nDBA30013\"NU"
  // is junk that ends at the LF of the kNull after it. kBinaryLfCr holds LF and CR bytes inside
  // its header.
  const std::string stream = "junk\r\r\n\nZZ" + kNull + kAdmCid + "\r\n" + kBinaryLfCr +
                             kDecimalLength + "\nDBA30013\"NU" + kNull;
  const std::vector<std::string> expected = {kNull, kAdmCid, kBinaryLfCr, kDecimalLength, kNull};
  EXPECT_EQ(Scanned({stream}), expected);
  EXPECT_EQ(Scanned(ByteByByte(stream)), expected);
  // The cuts include an empty first piece and an empty second piece.
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    EXPECT_EQ(Scanned({stream.substr(0, split), stream.substr(split)}), expected) << split;
  }
}

// A panel waits for the reply before it sends more: the frame must come out with its last byte.
TEST(FrameScanner, GivesAFrameTheMomentItsCrArrives) {
  // For kDecimalLength the decimal place (21) comes before the hex place (33). The frame must come
  // out at 21 without waiting for 33.
  for (const std::string& frame : {kNull, kAdmCid, kBinaryLfCr, kDecimalLength}) {
    FrameScanner scanner;
    scanner.Feed(frame.substr(0, frame.size() - 1));
    EXPECT_EQ(scanner.Next().kind, ScanResult::Kind::kNeedMore) << frame;
    scanner.Feed("\r");
    const ScanResult result = scanner.Next();
    EXPECT_EQ(result.kind, ScanResult::Kind::kFrame) << frame;
    EXPECT_EQ(result.frame.bytes, frame);
  }
}

TEST(FrameScanner, TellsTheCrcForm) {
  FrameScanner scanner;
  scanner.Feed(kBinaryLfCr + kNull);
  const ScanResult binary = scanner.Next();
  ASSERT_EQ(binary.kind, ScanResult::Kind::kFrame);
  EXPECT_EQ(binary.frame.crc_form, CrcForm::kBinary);
  EXPECT_EQ(binary.frame.Body(), "\"NULL\"9390L0#1003[]");
  const ScanResult hex = scanner.Next();
  ASSERT_EQ(hex.kind, ScanResult::Kind::kFrame);
  EXPECT_EQ(hex.frame.crc_form, CrcForm::kHex);
  EXPECT_EQ(hex.frame.LengthField(), "0013");
  // Both frames were taken, so nothing is left.
  EXPECT_EQ(scanner.Next().kind, ScanResult::Kind::kNeedMore);
}

// too_long's "0020" puts both places, 32 and 20 bytes on, past its real CR. Only the LF of the
// next frame ends it, at that CR. too_short's "0010" puts both places, 16 and 10, before its CR.
// That CR ends the frame because the scan is already past the farther place.
TEST(FrameScanner, EndsAFrameWithAWrongLengthAtItsCrSoTheNextFrameIsFound) {
  const std::string too_long = "\nDBA30020\"NULL\"0001L0#1234[]\r";
  const std::string too_short = "\nDBA30010\"NULL\"0001L0#1234[]\r";
  const std::vector<std::string> expected = {too_long, kAdmCid, too_short, kNull};
  const std::string stream = too_long + kAdmCid + too_short + kNull;
  EXPECT_EQ(Scanned({stream}), expected);
  EXPECT_EQ(Scanned(ByteByByte(stream)), expected);
  // The scanner gives the frame out, but the check still rejects it.
  Frame frame;
  frame.bytes = too_long;
  EXPECT_EQ(CheckFrame(frame).form, FrameForm::kBad);
}

TEST(FrameScanner, KeepsACrInsideABodyWhenTheLengthEndsTheFrameLater) {
  // The hex length 0x18 = 24 puts the CR at 9 + 24 = 33, and the decimal 18 puts it at 27, where a
  // ']' stands. So the CR at 30 stays in the body.
  const std::string frame = "\n00000018\"NULL\"0001L0#1234[][I\rx]\r";
  EXPECT_EQ(Scanned(ByteByByte(frame)), std::vector<std::string>{frame});
}

TEST(FrameScanner, ClosesOnAFrameOver4KiB) {
  // The header is 10 bytes, then 4085 x's, then the CR. 0xFF6 = 4086 puts the CR at index 4095,
  // the last one scanned.
  const std::string largest = "\n00000FF6\"" + std::string(4085, 'x') + "\r";
  ASSERT_EQ(largest.size(), kMaxFrameBytes);
  EXPECT_EQ(Scanned({largest}), std::vector<std::string>{largest});

  // 0xFF7 = 4087 puts the CR at index 4096, just past the scan limit.
  const std::string over = "\n00000FF7\"" + std::string(4086, 'x') + "\r";
  EXPECT_EQ(Scanned({over}), std::vector<std::string>{"too long"});
  EXPECT_EQ(Scanned(ByteByByte(over)), std::vector<std::string>{"too long"});
  // No length or CR at all: the scanner does not hold bytes without end.
  EXPECT_EQ(Scanned({"\n00000FFF\"" + std::string(5000, 'x')}),
            std::vector<std::string>{"too long"});
}

TEST(FrameScanner, SkipsBytesWithoutAnLfAndHoldsNothingForThem) {
  // The x's are dropped as they arrive, and so are CRs with no LF before them.
  EXPECT_TRUE(Scanned({std::string(100'000, 'x'), "\r\r\r"}).empty());
  EXPECT_EQ(Scanned({std::string(100'000, 'x'), kNull}), std::vector<std::string>{kNull});
}

TEST(FrameOfDatagram, TakesTheOneFrameOfADatagram) {
  struct Case {
    std::string datagram;
    std::optional<std::string> frame;
  };
  // Cases: junk around a binary frame; the decimal form; a length past the datagram, which ends at
  // its CR because Finish does not wait; no CR; no LF; and an empty datagram.
  const Case cases[] = {
      {kNull, kNull},
      {"xx" + kBinaryLfCr + "yy", kBinaryLfCr},
      {kDecimalLength, kDecimalLength},
      // A length beyond the datagram: the frame ends at its CR and the check rejects it.
      {"\nDBA30099\"NULL\"0001L0#1234[]\r", "\nDBA30099\"NULL\"0001L0#1234[]\r"},
      {"\nDBA30013\"NULL\"0001L0#1234[]", std::nullopt},
      {"DBA30013\"NULL\"0001L0#1234[]\r", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Frame> frame = FrameOfDatagram(c.datagram);
    EXPECT_EQ(frame ? std::optional(frame->bytes) : std::nullopt, c.frame) << c.datagram;
  }
}

}  // namespace
}  // namespace gateway::dc09
