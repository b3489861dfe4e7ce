// Byte strings as they travel to and from the console, and their hexadecimal spelling.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

using Bytes = std::vector<std::uint8_t>;

// "1E 06 02": upper-case hexadecimal pairs separated by single spaces; empty for no bytes.
std::string HexPairs(std::span<const std::uint8_t> bytes);

// The bytes of a text, one byte per character (receiver lines travel as single-byte text).
Bytes BytesOf(std::string_view text);

// The text whose characters are the given bytes.
std::string TextOf(std::span<const std::uint8_t> bytes);

// Bytes as readable text: printable ASCII as is (backslash and double quote escaped), every
// other byte as \xHH ("5010 181234E13001005\x14").
std::string EscapeForDisplay(std::string_view bytes);

// `text` as a JSON string literal, quotes included: quote, backslash and control characters
// escaped, the rest (UTF-8 included) as it is.
std::string JsonString(std::string_view text);

}  // namespace gateway
