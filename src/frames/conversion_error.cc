/*
 * Reads decimal and hexadecimal text strictly, and throws ConversionError carrying the whole
 * offending text for anything else.
 */
#include "frames/conversion_error.h"

#include <climits>

namespace gateway {

ConversionError::ConversionError(std::string_view text)
    : std::runtime_error("'" + std::string(text) + "' is not a valid integer value") {}

int ReadDecimal(std::string_view text) {
  if (text.empty()) throw ConversionError(text);
  // A long long holds value * 10 + 9 for any value up to INT_MAX, so the check after each digit
  // catches overflow before it can wrap. "2147483648" throws at its last digit.
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') throw ConversionError(text);
    value = value * 10 + (c - '0');
    if (value > INT_MAX) throw ConversionError(text);
  }
  return static_cast<int>(value);
}

int ReadSignedDecimal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const bool signed_text = negative || (!text.empty() && text.front() == '+');
  // A lone sign leaves the digits empty, and ReadDecimal refuses empty text.
  const std::string_view digits = signed_text ? text.substr(1) : text;
  try {
    const int magnitude = ReadDecimal(digits);
    return negative ? -magnitude : magnitude;
  } catch (const ConversionError&) {
    // Rethrown with the full text so the message shows the sign as written. "-2147483648" also
    // lands here, because its magnitude exceeds INT_MAX.
    throw ConversionError(text);
  }
}

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint8_t ReadHexPair(std::string_view pair) {
  if (pair.size() != 2) throw ConversionError(pair);
  const int high = HexDigitValue(pair[0]);
  const int low = HexDigitValue(pair[1]);
  // HexDigitValue returns -1 for a character that is not a hexadecimal digit, so "0x" and "G1"
  // throw.
  if (high < 0 || low < 0) throw ConversionError(pair);
  return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace gateway
