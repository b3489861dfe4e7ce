/*
 * Splits received bytes into frames. It skips to an LF, requires a full header from MatchHeader,
 * then looks for the CR at one of the two places the length allows. When an LF or the farther
 * place shows the length to be wrong, it falls back to the first CR seen. scanned_ and first_cr_
 * carry progress on the frame at the buffer's start from one Scan to the next. Consume resets both
 * whenever bytes leave the buffer, since positions shift. FrameOfDatagram runs one scanner
 * straight to its end.
 */
#include "dc09/frame_scanner.h"

#include <algorithm>

#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

// Where the CR may sit for the frame whose header is at the start of `bytes`: after the body
// read with the length as hex and, when its digits are all decimal, as decimal. Ascending.
struct CrCandidates {
  // first is never greater than last. They are equal when the digits are not all decimal or read
  // the same both ways, as "009" does.
  std::size_t first = 0;
  std::size_t last = 0;
  bool Holds(std::size_t at) const { return at == first || at == last; }
};

CrCandidates CandidatesOf(std::string_view bytes, std::size_t body_at) {
  // These are the last 3 digits of the length field; its leading '0' is left out. MatchHeader has
  // already required them to be hex, so the ReadHex below always has a value.
  const std::string_view digits = bytes.substr(body_at - 3, 3);
  // For kNull, "013" puts the CR at 9 + 19 = 28 read as hex, or at 9 + 13 = 22 read as decimal.
  const std::size_t as_hex = body_at + *ReadHex(digits);
  const std::optional<std::uint32_t> decimal = ReadDecimalDigits(digits);
  const std::size_t as_decimal = decimal ? body_at + *decimal : as_hex;
  return {std::min(as_hex, as_decimal), std::max(as_hex, as_decimal)};
}

}  // namespace

void FrameScanner::Feed(std::string_view bytes) { buffer_.append(bytes); }

ScanResult FrameScanner::Next() { return Scan(false); }

ScanResult FrameScanner::Finish() { return Scan(true); }

void FrameScanner::Consume(std::size_t count) {
  buffer_.erase(0, count);
  // Positions held are relative to the buffer's start, so they are no longer valid once bytes are
  // erased.
  scanned_ = 0;
  first_cr_.reset();
  // A connection that once sent a long frame should not keep its buffer while idle.
  if (buffer_.empty() && buffer_.capacity() > kMaxFrameBytes) std::string().swap(buffer_);
}

ScanResult FrameScanner::TakeFrame(std::size_t cr_at, CrcForm form) {
  ScanResult result;
  result.kind = ScanResult::Kind::kFrame;
  // The frame runs from its LF through its CR.
  result.frame.bytes = buffer_.substr(0, cr_at + 1);
  result.frame.crc_form = form;
  Consume(cr_at + 1);
  return result;
}

ScanResult FrameScanner::Scan(bool at_end) {
  while (!buffer_.empty()) {
    // Everything up to the next LF is dropped, or the whole buffer when it holds no LF.
    if (buffer_[0] != kFrameStart) {
      const std::size_t lf = buffer_.find(kFrameStart);
      Consume(lf == std::string::npos ? buffer_.size() : lf);
      continue;
    }
    const HeaderMatch header = MatchHeader(buffer_);
    // A kNo header drops only this LF, so a later LF can still start a frame. At the end, a
    // partial header can never complete.
    if (header == HeaderMatch::kNo || (header == HeaderMatch::kIncomplete && at_end)) {
      Consume(1);
      continue;
    }
    // Waits for more bytes to tell whether this LF starts a frame.
    if (header == HeaderMatch::kIncomplete) return {};

    const CrcForm form = header == HeaderMatch::kHex ? CrcForm::kHex : CrcForm::kBinary;
    const std::size_t body_at = form == CrcForm::kHex ? 9 : 7;
    const CrCandidates candidates = CandidatesOf(buffer_, body_at);
    // Scanning stops at kMaxFrameBytes, so a CR at index 4096 or beyond is never reached.
    const std::size_t end = std::min(buffer_.size(), kMaxFrameBytes);
    // Resumes where the last call stopped and never looks inside the header. This keeps a binary
    // CRC of LF or CR bytes from being read as a frame mark.
    std::size_t at = std::max(scanned_, body_at);
    bool junk = false;
    for (; at < end; ++at) {
      const char c = buffer_[at];
      if (c == kFrameEnd) {
        // A CR where the length says ends the frame at once, so it comes out with its last byte.
        if (candidates.Holds(at)) return TakeFrame(at, form);
        // Any other CR is taken as a body byte for now. The first one is kept in case the length
        // proves wrong.
        if (!first_cr_) first_cr_ = at;
      } else if (c == kFrameStart) {
        // A body holds no LF. With a CR already seen, the frame ends there. Without one, the bytes
        // before this LF are junk and are dropped up to it.
        if (first_cr_) return TakeFrame(*first_cr_, form);
        junk = true;
        break;
      }
      // Once the scan has passed the farther place with no CR there, the length is wrong and the
      // frame ends at its first CR.
      if (at >= candidates.last && first_cr_) return TakeFrame(*first_cr_, form);
    }
    if (junk) {
      Consume(at);
      continue;
    }
    // Records how far the scan got, so the next call resumes here.
    scanned_ = at;
    // At the end no more bytes can reach the length's place, so the first CR ends the frame.
    if (at_end && first_cr_) return TakeFrame(*first_cr_, form);
    // All held bytes are dropped, so a connection that is kept open does not hold them.
    if (at >= kMaxFrameBytes) {
      Consume(buffer_.size());
      return {ScanResult::Kind::kTooLong, {}};
    }
    // At the end with no CR, the LF is dropped so that a later frame in the bytes can still be
    // found.
    if (at_end) {
      Consume(1);
      continue;
    }
    return {};
  }
  return {};
}

std::optional<Frame> FrameOfDatagram(std::string_view datagram) {
  FrameScanner scanner;
  scanner.Feed(datagram);
  // Finish is called once, so only the first frame in the datagram is returned.
  ScanResult result = scanner.Finish();
  if (result.kind != ScanResult::Kind::kFrame) return std::nullopt;
  return std::move(result.frame);
}

}  // namespace gateway::dc09
