/*
 * Checks the windows-1251 and UTF-8 helpers against the C library's iconv converter and against
 * one another. Every one of the 256 bytes is converted to UTF-8 and then back to its byte. A table
 * of byte strings fixes which ones count as valid UTF-8 and how DecodeListText falls back for the
 * rest. A mixed string checks that NextCharacter and CharacterCount step over whole characters and
 * take a bad byte alone.
 */
#include "supervision/text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace gateway {
namespace {

// The C library's own windows-1251 converter, for the one byte `byte`; empty when it has no
// character for it.
std::string LibraryWindows1251(unsigned char byte) {
  // iconv_open returns (iconv_t)-1 when it does not support the pair, and the sentinel string lets
  // the caller tell that apart from a byte without a character, which yields an empty string.
  iconv_t converter = iconv_open("UTF-8", "WINDOWS-1251");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "(no converter)";
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  // One character needs at most 4 UTF-8 bytes, so the 8-byte buffer is enough; iconv returns
  // (size_t)-1 when it cannot convert the byte.
  const std::size_t done = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return "";
  return std::string(out, out_at);
}

TEST(TextEncoding, Windows1251AgreesWithTheCLibraryForEveryByte) {
  if (LibraryWindows1251('A') == "(no converter)") {
    GTEST_SKIP() << "the C library has no windows-1251 converter here";
  }
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const std::string expected = LibraryWindows1251(static_cast<unsigned char>(byte));
    const std::string ours = Windows1251ToUtf8(std::string(1, static_cast<char>(byte)));
    // Any byte that iconv refuses is expected to become U+FFFD, not just the one byte the header
    // names.
    if (expected.empty()) {
      EXPECT_EQ(ours, "\xEF\xBF\xBD");  // U+FFFD where the code page has no character
    } else {
      EXPECT_EQ(ours, expected);
    }
  }
}

TEST(TextEncoding, EveryWindows1251CharacterHasItsByteBack) {
  for (int byte = 0; byte < 256; ++byte) {
    // 0x98 converts to U+FFFD, which has no byte of its own (see the last check), so the round
    // trip cannot hold for it.
    if (byte == 0x98) continue;  // the byte without a character
    const std::string text = Windows1251ToUtf8(std::string(1, static_cast<char>(byte)));
    std::size_t at = 0;
    EXPECT_EQ(Windows1251Byte(NextCharacter(text, at)), static_cast<char>(byte)) << byte;
    // Reaching the end shows that each converted byte gives exactly one character.
    EXPECT_EQ(at, text.size());
  }
  EXPECT_EQ(Windows1251Byte(U'€'), '\x88');
  EXPECT_EQ(Windows1251Byte(U'ä'), std::nullopt);
  EXPECT_EQ(Windows1251Byte(0xFFFD), std::nullopt);
}

TEST(TextEncoding, OnlyWellFormedUtf8IsTakenAsUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ASCII", ":1234 warehouse  180", true},
      {"Cyrillic", "склад", true},
      {"four bytes", "\xF0\x9F\x94\x94", true},
      {"lone continuation byte", "\x80", false},
      {"windows-1251 Cyrillic", "\xF1\xEA\xEB\xE0\xE4", false},
      {"overlong slash", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut off at the end", "ok\xD0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
    // Invalid input is reread as windows-1251 as a whole, so for "cut off at the end" the valid
    // prefix "ok" goes through the code page too.
    EXPECT_EQ(DecodeListText(c.bytes), c.valid ? c.bytes : Windows1251ToUtf8(c.bytes)) << c.name;
  }
}

TEST(TextEncoding, CharactersAreCountedWholeAndBadBytesOneByOne) {
  const std::string text =
      "a\xD1\x81\xE2\x84\x96\xFF"
      "b";  // a, с, №, a stray byte, b
  std::vector<char32_t> characters;
  // The loop ends only because NextCharacter always moves `at` forward by at least one byte.
  for (std::size_t at = 0; at < text.size();) characters.push_back(NextCharacter(text, at));
  EXPECT_EQ(characters, (std::vector<char32_t>{U'a', U'с', U'№', 0xFFFD, U'b'}));
  EXPECT_EQ(CharacterCount(text), 5u);
  // The literal is UTF-8: four Cyrillic letters of two bytes each, 8 bytes counted as 4.
  EXPECT_EQ(CharacterCount("склд"), 4u);
  EXPECT_EQ(CharacterCount(""), 0u);
}

}  // namespace
}  // namespace gateway
