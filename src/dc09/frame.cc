/*
 * Finds the fields of a received frame at fixed offsets that depend on its CRC form. MatchHeader
 * tests, byte by byte, whether the bytes at an LF can start a frame; the scanner uses it before
 * looking for the CR. FrameOf builds an outgoing frame with the CRC over the body alone and the
 * length in hex.
 */
#include "dc09/frame.h"

#include <algorithm>

#include "dc09/crc16.h"
#include "dc09/hex.h"

namespace gateway::dc09 {

std::string_view Frame::CrcField() const {
  // The CRC starts right after the LF, at offset 1.
  return std::string_view(bytes).substr(1, crc_form == CrcForm::kHex ? 4 : 2);
}

std::string_view Frame::LengthField() const {
  // The length field is the 4 bytes just before the body: offsets 5 to 8 in the hex form and 3 to
  // 6 in the binary form.
  return std::string_view(bytes).substr(BodyAt() - 4, 4);
}

std::string_view Frame::Body() const {
  const std::size_t at = BodyAt();
  // The size minus one leaves out the final CR.
  return std::string_view(bytes).substr(at, bytes.size() - at - 1);
}

HeaderMatch MatchHeader(std::string_view from_lf) {
  // One pattern character per position: 'x' any byte, 'h' a hex digit, others themselves.
  static constexpr std::string_view kHexPattern = "\nhhhh0hhh\"";
  static constexpr std::string_view kBinaryPattern = "\nxx0hhh\"";
  const auto matches = [&](std::string_view pattern) {
    const std::size_t count = std::min(pattern.size(), from_lf.size());
    for (std::size_t at = 0; at < count; ++at) {
      const char want = pattern[at];
      const char got = from_lf[at];
      if (want == 'x') continue;
      if (want == 'h' ? !IsHexDigit(got) : got != want) return false;
    }
    return true;
  };
  const bool hex = matches(kHexPattern);
  const bool binary = matches(kBinaryPattern);
  // When both patterns are fully present they cannot both match, because byte 7 must be '"' in one
  // and a hex digit in the other. A short input such as "\nAB" matches both patterns in part and
  // gives kIncomplete.
  if (binary && from_lf.size() >= kBinaryPattern.size()) return HeaderMatch::kBinary;
  if (hex && from_lf.size() >= kHexPattern.size()) return HeaderMatch::kHex;
  return hex || binary ? HeaderMatch::kIncomplete : HeaderMatch::kNo;
}

std::string FrameOf(std::string_view body, CrcForm form) {
  const std::uint16_t crc = Crc16(body);
  std::string frame;
  frame.reserve(body.size() + 10);
  frame += kFrameStart;
  if (form == CrcForm::kHex) {
    // The binary form writes the CRC as two raw bytes, high byte first.
    frame += UpperHexNumber(crc, 4);
  } else {
    frame += static_cast<char>(crc >> 8);
    frame += static_cast<char>(crc & 0xFF);
  }
  frame += '0';
  // A 19-byte body gives "0013".
  frame += UpperHexNumber(static_cast<std::uint32_t>(body.size()), 3);
  frame.append(body);
  frame += kFrameEnd;
  return frame;
}

}  // namespace gateway::dc09
