// The body of a DC-09 message: its head (ID, sequence, receiver, line, account), kept as
// received so that replies echo it byte for byte, and its content (data, extended data,
// timestamp), which an encrypted message carries as AES ciphertext.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway::dc09 {

// `"ID"` seq [R...] [L...] #account, up to and including the '[' that follows the account.
struct MessageHead {
  std::string id;  // between the quotes, without the '*' of an encrypted message
  bool encrypted = false;
  std::string seq;                      // 4 decimal digits
  std::optional<std::string> receiver;  // 1 to 6 hex digits after 'R'; absent when not sent
  std::optional<std::string> line;      // 1 to 6 hex digits after 'L'; absent when not sent
  std::string account;                  // 3 to 16 hex digits after '#'
  std::size_t content_at = 0;           // where the content starts in the body
};

// Reads the head of `body`; throws MessageError saying what is wrong.
MessageHead ParseHead(std::string_view body);

// What follows the data block's '[' (once decrypted, for an encrypted message): `data]`, zero
// or more extended-data blocks `[Xvalue]`, an optional timestamp `_HH:MM:SS,MM-DD-YYYY`.
struct MessageContent {
  std::string data;                      // between '[' (or the pad's '|') and ']'
  std::vector<std::string> extended;     // each block without its brackets; kept, not interpreted
  std::optional<std::string> timestamp;  // "HH:MM:SS,MM-DD-YYYY", a valid date and time
};

// Reads a content; throws MessageError saying what is wrong.
MessageContent ParseContent(std::string_view text);

// The event part of an ADM-CID or SIA-DCS data block: what follows "#ACCOUNT|", or the whole
// data when it does not start with '#'. Throws MessageError for a '#' without its '|'.
std::string_view EventPart(std::string_view data);

}  // namespace gateway::dc09
