// The encrypted part of a message, after the account's '[': the hex of AES(pad, '|', content),
// where 1 to 16 pad bytes (none of them '|', '[' or ']') make whole blocks.
#pragma once

#include <string>
#include <string_view>

#include "dc09/aes_cbc.h"
#include "dc09/message.h"
#include "dc09/pad_source.h"

namespace gateway::dc09 {

inline constexpr std::size_t kMaxPad = 16;

struct DecryptedContent {
  MessageContent content;
  std::string text;  // the decrypted text after the pad and its '|'
};

// Decrypts `hex` (either case) and reads the content after the pad: after the first '|' or,
// without one before the first ']' (some panels' NULL), from that ']' on, with empty data.
// Throws MessageError when it does not decrypt to a pad of at most 16 bytes and a content:
// a wrong key gives bytes that do not read so.
DecryptedContent DecryptContent(const AesKey& key, std::string_view hex);

// The upper-case hex of AES(pad + text), with the pad bytes from `pad`; a pad value that may
// not stand in a pad ('|', '[', ']') has its top bit flipped.
std::string EncryptContent(const AesKey& key, std::string_view text, PadSource& pad);

}  // namespace gateway::dc09
