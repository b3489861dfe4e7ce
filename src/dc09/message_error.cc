/*
 * Renders one character for error texts: quoted when printable ASCII, otherwise as two hex digits.
 */
#include "dc09/message_error.h"

#include "dc09/hex.h"

namespace gateway::dc09 {

std::string ShownChar(char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  return "byte " + UpperHexNumber(static_cast<unsigned char>(c), 2);
}

}  // namespace gateway::dc09
