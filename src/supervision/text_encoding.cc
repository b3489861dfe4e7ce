/*
 * Converts text between windows-1251 bytes, UTF-8 and single code points. DecodeAt checks one
 * UTF-8 sequence, and IsValidUtf8, NextCharacter and CharacterCount are built on it.
 * DecodeListText keeps input that is already valid UTF-8 and otherwise reads each byte as
 * windows-1251. Windows1251Byte maps a code point back to a byte through the same table, or gives
 * nothing when it has no byte.
 */
#include "supervision/text_encoding.h"

#include <array>

namespace gateway {
namespace {

// The table holds this at byte 0x98, and Windows1251Byte skips it, so no character maps back to
// 0x98.
constexpr char32_t kReplacement = 0xFFFD;

// Bytes 0x80 to 0xBF of windows-1251; 0xC0 to 0xFF are А to я in order (U+0410 to U+044F).
constexpr std::array<char32_t, 64> kHighHalf = {
    0x0402,       0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC,       0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452,       0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    kReplacement, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0,       0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401,       0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0,       0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451,       0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t Windows1251Character(unsigned char byte) {
  if (byte < 0x80) return byte;
  if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
  return kHighHalf[byte - 0x80];
}

// Picks the UTF-8 length by code point range; for example U+0410 is below 0x800 and becomes 0xD0
// 0x90.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character of the well-formed UTF-8 sequence at `at` and its length, or length 0 when the
// bytes there start none.
std::pair<char32_t, std::size_t> DecodeAt(std::string_view text, std::size_t at) {
  // Callers must keep `at` below text.size(), because the lead byte is read without a check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 would
  // exceed U+10FFFF, so both are rejected.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return {0, 0};
  }
  // A sequence cut short by the end of the text is malformed.
  if (at + length > text.size()) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // `smallest` rejects overlong forms; for example E0 80 80 decodes to 0, which is below 0x800.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0, 0};
  return {value, length};
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = DecodeAt(bytes, at).second;
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Windows1251ToUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char byte : bytes) AppendUtf8(text, Windows1251Character(static_cast<unsigned char>(byte)));
  return text;
}

// Windows-1251 text whose bytes also happen to form valid UTF-8 is kept as UTF-8.
std::string DecodeListText(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : Windows1251ToUtf8(bytes);
}

char32_t NextCharacter(std::string_view text, std::size_t& at) {
  const auto [character, length] = DecodeAt(text, at);
  // A malformed byte moves `at` on by one, so callers looping to the end always progress.
  if (length == 0) {
    ++at;
    return kReplacement;
  }
  at += length;
  return character;
}

std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  // Each malformed byte counts as one character.
  for (std::size_t at = 0; at < text.size(); ++count) NextCharacter(text, at);
  return count;
}

std::optional<char> Windows1251Byte(char32_t character) {
  if (character < 0x80) return static_cast<char>(character);
  if (character >= 0x0410 && character <= 0x044F) {
    return static_cast<char>(0xC0 + (character - 0x0410));
  }
  for (std::size_t i = 0; i < kHighHalf.size(); ++i) {
    if (kHighHalf[i] == character && character != kReplacement) {
      return static_cast<char>(0x80 + i);
    }
  }
  return std::nullopt;
}

}  // namespace gateway
