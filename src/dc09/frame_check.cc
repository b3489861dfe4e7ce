/*
 * Decides which form a frame fits. The standard form has a hex length and a CRC over the body. The
 * crc-includes-cr form has a decimal length and the CRC carried on over the CR. The standard form
 * is tried first. For a frame that fits neither, a reason is built from whichever length reading
 * matches the body size.
 */
#include "dc09/frame_check.h"

#include <optional>

#include "dc09/crc16.h"
#include "dc09/hex.h"

namespace gateway::dc09 {

FrameCheck CheckFrame(const Frame& frame) {
  const std::string_view crc_field = frame.CrcField();
  // 0x10000 lies outside the 16-bit range, so a hex field that does not read can never equal a
  // computed CRC.
  const std::uint32_t crc =
      frame.crc_form == CrcForm::kHex
          ? ReadHex(crc_field).value_or(0x10000)  // never equal to a CRC
          : static_cast<std::uint32_t>(static_cast<unsigned char>(crc_field[0]) << 8 |
                                       static_cast<unsigned char>(crc_field[1]));
  const std::string_view length_digits = frame.LengthField().substr(1);
  const std::optional<std::uint32_t> hex_length = ReadHex(length_digits);
  const std::optional<std::uint32_t> decimal_length = ReadDecimalDigits(length_digits);
  const std::string_view body = frame.Body();
  const std::uint16_t body_crc = Crc16(body);
  // This carries the body's CRC on over one CR byte, which gives the CRC of the body plus its CR.
  const std::uint16_t with_cr_crc = Crc16(std::string_view(&kFrameEnd, 1), body_crc);

  // Comparing an optional with the size is false when the optional is empty, so a length that does
  // not read fits neither form.
  if (hex_length == body.size() && crc == body_crc) return {FrameForm::kStandard, {}};
  if (decimal_length == body.size() && crc == with_cr_crc) {
    return {FrameForm::kCrcIncludesCr, {}};
  }
  // The length that fits tells which form the panel meant.
  FrameCheck bad;
  const std::string crc_text =
      frame.crc_form == CrcForm::kHex ? std::string(crc_field) : UpperHex(crc_field);
  if (hex_length == body.size()) {
    bad.reason = "CRC " + crc_text + " for a body whose CRC is " + UpperHexNumber(body_crc, 4);
  } else if (decimal_length == body.size()) {
    bad.reason = "CRC " + crc_text + " for a body whose CRC with its CR is " +
                 UpperHexNumber(with_cr_crc, 4);
  } else {
    bad.reason = "length " + std::string(frame.LengthField()) + " for a body of " +
                 std::to_string(body.size()) + " bytes";
  }
  return bad;
}

}  // namespace gateway::dc09
