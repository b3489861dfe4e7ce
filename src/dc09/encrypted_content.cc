/*
 * Reads and writes the encrypted content of a DC-09 message. Hex ciphertext is AES-CBC decrypted,
 * a leading pad of at most kMaxPad bytes is cut at the first '|' or ']', and the rest is parsed as
 * plain content. Encryption prepends pad and returns upper-case hex.
 */
#include "dc09/encrypted_content.h"

#include "dc09/hex.h"
#include "dc09/message_error.h"

namespace gateway::dc09 {

namespace {

bool MayStandInPad(char c) { return c != '|' && c != '[' && c != ']'; }

}  // namespace

DecryptedContent DecryptContent(const AesKey& key, std::string_view hex) {
  const std::optional<std::string> cipher = DecodeHex(hex);
  if (!cipher) throw MessageError("the encrypted part is not pairs of hex digits");
  const std::optional<std::string> plain = AesCbcDecrypt(key, *cipher);
  if (!plain) throw MessageError("the encrypted part is not whole 16-byte blocks");

  const std::size_t bar = plain->find('|');
  const std::size_t close = plain->find(']');
  // The pad ends at '|' only when one comes before any ']'; otherwise the ']' ends it and stays in
  // the text, as for an encrypted NULL without '|'.
  const bool has_bar = bar != std::string::npos && (close == std::string::npos || bar < close);
  const std::size_t pad_end = has_bar ? bar : close;
  if (pad_end == std::string::npos) throw MessageError("the decrypted text has no '|' or ']'");
  if (pad_end > kMaxPad) throw MessageError("the decrypted pad is over 16 bytes");
  for (std::size_t at = 0; at < pad_end; ++at) {
    if (!MayStandInPad((*plain)[at])) throw MessageError("the decrypted pad holds '['");
  }
  DecryptedContent decrypted;
  decrypted.text = plain->substr(has_bar ? bar + 1 : close);
  try {
    decrypted.content = ParseContent(decrypted.text);
  } catch (const MessageError& error) {
    throw MessageError(std::string("the decrypted text does not read: ") + error.what());
  }
  return decrypted;
}

std::string EncryptContent(const AesKey& key, std::string_view text, PadSource& pad) {
  // The pad makes whole blocks: 20 text bytes take 12 pad bytes, and 32 bytes take a full 16.
  const std::size_t count = kAesBlock - text.size() % kAesBlock;
  std::string plain = pad.Pad(count);
  plain.resize(count, '\0');
  for (char& c : plain) {
    // Pad bytes that could end the pad early get their top bit flipped; a pad shorter than asked
    // for was zero-filled just above.
    if (!MayStandInPad(c)) c = static_cast<char>(c ^ 0x80);
  }
  plain.append(text);
  return UpperHex(AesCbcEncrypt(key, plain));
}

}  // namespace gateway::dc09
