// A DC-09 frame: LF, CRC, length, body, CR. The CRC comes as 4 hex digits or, from some panels,
// as 2 raw bytes (most significant first); a reply goes back in the form its message came in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gateway::dc09 {

inline constexpr char kFrameStart = '\n';
inline constexpr char kFrameEnd = '\r';

// A frame longer than this, LF to CR, ends its TCP connection.
inline constexpr std::size_t kMaxFrameBytes = 4096;

enum class CrcForm { kHex, kBinary };

// One frame as received, from its LF to its CR.
struct Frame {
  std::string bytes;
  CrcForm crc_form = CrcForm::kHex;

  // Where the body starts: after LF, the CRC (4 or 2 bytes) and the 4-character length.
  std::size_t BodyAt() const { return crc_form == CrcForm::kHex ? 9 : 7; }
  // The CRC as it came: 4 hex digits or 2 raw bytes.
  std::string_view CrcField() const;
  // '0' and 3 digits.
  std::string_view LengthField() const;
  // From the opening '"' to the byte before CR.
  std::string_view Body() const;
};

// What the bytes from an LF on say about a frame's start.
enum class HeaderMatch { kNo, kIncomplete, kHex, kBinary };

// Matches `from_lf` (which starts with LF) against the two frame starts: LF, 4 hex digits, '0',
// 3 hex digits, '"' (hex CRC) or LF, 2 bytes, '0', 3 hex digits, '"' (binary CRC). Requiring the
// body's '"' keeps the forms apart: the 8th byte is a hex digit in one and '"' in the other.
HeaderMatch MatchHeader(std::string_view from_lf);

// The frame that carries `body`: its CRC in the given form, hex in upper case, and the body's
// length (at most 4095 bytes) as '0' and 3 upper-case hex digits. Replies always use this
// standard form.
std::string FrameOf(std::string_view body, CrcForm form);

}  // namespace gateway::dc09
