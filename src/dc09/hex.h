// Hexadecimal digits as DC-09 writes them: read in either case, written in upper case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gateway::dc09 {

// '0'-'9', 'A'-'F' or 'a'-'f'.
bool IsHexDigit(char c);

// '0'-'9'.
bool IsDecimalDigit(char c);

// True when `text` is not empty and every character is a hex digit.
bool IsHexText(std::string_view text);

// True when `text` is not empty and every character is a decimal digit.
bool IsDecimalText(std::string_view text);

// The value of 1 to 8 hex digits in either case; nullopt for anything else.
std::optional<std::uint32_t> ReadHex(std::string_view digits);

// The value of 1 to 9 decimal digits; nullopt for anything else.
std::optional<std::uint32_t> ReadDecimalDigits(std::string_view digits);

// The bytes written as an even number of hex digits in either case; nullopt otherwise.
std::optional<std::string> DecodeHex(std::string_view digits);

// Each byte as two upper-case hex digits.
std::string UpperHex(std::string_view bytes);

// `value` as exactly `width` upper-case hex digits (the low digits when it needs more).
std::string UpperHexNumber(std::uint32_t value, int width);

// `text` with a-z turned into A-Z; accounts compare by it.
std::string UpperCase(std::string_view text);

}  // namespace gateway::dc09
