// The two encodings an object list comes in: UTF-8 (written on Linux) and windows-1251, the
// Windows Cyrillic code page (copied from the station's Windows PC).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gateway {

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// The windows-1251 text `bytes` as UTF-8; the one byte the code page leaves undefined (0x98)
// becomes U+FFFD.
std::string Windows1251ToUtf8(std::string_view bytes);

// The text of a file as UTF-8: the bytes as they are when they are valid UTF-8, else read as
// windows-1251.
std::string DecodeListText(std::string_view bytes);

// The character of UTF-8 `text` that starts at `at`, and moves `at` past it. A byte that starts
// no well-formed character is taken alone, as U+FFFD. `at` must be before the end.
char32_t NextCharacter(std::string_view text, std::size_t& at);

// The number of characters of UTF-8 `text` (a byte that starts none counts as one).
std::size_t CharacterCount(std::string_view text);

// The windows-1251 byte of `character`, if the code page has one.
std::optional<char> Windows1251Byte(char32_t character);

}  // namespace gateway
