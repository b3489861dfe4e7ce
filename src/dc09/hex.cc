/*
 * Reads and writes hex and decimal text for the frame and message code. The readers take either
 * case and refuse empty text, non-digits, and more digits than a 32-bit value holds. The writers
 * always use upper case.
 */
#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

// Indexed by a nibble's value, 0 to 15.
constexpr char kDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // -1 marks a non-digit; every caller tests for a negative value.
  return -1;
}

}  // namespace

bool IsHexDigit(char c) { return HexValue(c) >= 0; }

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsHexDigit(c)) return false;
  }
  return true;
}

bool IsDecimalText(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!IsDecimalDigit(c)) return false;
  }
  return true;
}

std::optional<std::uint32_t> ReadHex(std::string_view digits) {
  // 8 hex digits are exactly 32 bits, so no shift loses a bit; "FFFFFFFF" reads as 0xFFFFFFFF.
  if (digits.size() > 8 || !IsHexText(digits)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) value = value << 4 | static_cast<std::uint32_t>(HexValue(c));
  return value;
}

std::optional<std::uint32_t> ReadDecimalDigits(std::string_view digits) {
  // 9 digits reach at most 999,999,999, below the 32-bit limit of 4,294,967,295. A 10th digit
  // could overflow.
  if (digits.size() > 9 || !IsDecimalText(digits)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<std::uint32_t>(c - '0');
  return value;
}

std::optional<std::string> DecodeHex(std::string_view digits) {
  // An odd count is refused before any digit is read. Empty input gives an empty string, not
  // nullopt.
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(digits.size() / 2);
  for (std::size_t at = 0; at < digits.size(); at += 2) {
    const int high = HexValue(digits[at]);
    const int low = HexValue(digits[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

std::string UpperHex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Going through unsigned char keeps bytes above 0x7F from giving a negative index.
    const auto byte = static_cast<unsigned char>(c);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string UpperHexNumber(std::uint32_t value, int width) {
  // Digits are filled from the lowest up, so (0xDBA3, 4) gives "DBA3" and (0x1234, 3) gives "234".
  std::string text(static_cast<std::size_t>(width), '0');
  for (int at = width - 1; at >= 0; --at) {
    text[static_cast<std::size_t>(at)] = kDigits[value & 0x0F];
    value >>= 4;
  }
  return text;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    // Only ASCII a-z change.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace gateway::dc09
