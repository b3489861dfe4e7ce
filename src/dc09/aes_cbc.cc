/*
 * Wraps OpenSSL's EVP for AES in CBC mode with a zero initial vector and padding turned off.
 * AesKey::FromHex accepts only 32, 48 or 64 hex digits and keeps the decoded bytes. The encrypt
 * and decrypt functions check for whole blocks and then call Run, which picks the cipher from the
 * key's bit count.
 */
#include "dc09/aes_cbc.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "dc09/hex.h"

namespace gateway::dc09 {

namespace {

// A key built by FromHex has 16, 24 or 32 bytes, so the default case is reached for 256 bits.
const EVP_CIPHER* CipherFor(const AesKey& key) {
  switch (key.Bits()) {
    case 128:
      return EVP_aes_128_cbc();
    case 192:
      return EVP_aes_192_cbc();
    default:
      return EVP_aes_256_cbc();
  }
}

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// Runs the cipher one way over whole blocks; throws std::runtime_error if OpenSSL fails.
std::string Run(const AesKey& key, std::string_view input, bool encrypt) {
  static constexpr unsigned char kZeroIv[kAesBlock] = {};
  // The deleter frees the context on every path, the throw included.
  const std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
  const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.bytes().data());
  // One spare block is the room EVP may need. With padding off, Final writes nothing and the
  // resize brings the output back to the input's length.
  std::string output(input.size() + kAesBlock, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  int final_written = 0;
  // Padding off means EVP neither adds a pad block on encrypt nor expects and strips one on
  // decrypt.
  if (!context ||
      EVP_CipherInit_ex(context.get(), CipherFor(key), nullptr, key_bytes, kZeroIv,
                        encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_CipherUpdate(context.get(), out, &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1) {
    throw std::runtime_error("OpenSSL's AES-CBC failed");
  }
  output.resize(static_cast<std::size_t>(written + final_written));
  return output;
}

}  // namespace

std::optional<AesKey> AesKey::FromHex(std::string_view hex) {
  if (hex.size() != 32 && hex.size() != 48 && hex.size() != 64) return std::nullopt;
  std::optional<std::string> bytes = DecodeHex(hex);
  if (!bytes) return std::nullopt;
  return AesKey(std::move(*bytes));
}

std::string AesCbcEncrypt(const AesKey& key, std::string_view plain) {
  if (plain.size() % kAesBlock != 0) {
    throw std::invalid_argument("AES-CBC without padding needs whole 16-byte blocks");
  }
  return Run(key, plain, true);
}

std::optional<std::string> AesCbcDecrypt(const AesKey& key, std::string_view cipher) {
  // A wrong size gives nullopt here, where encrypt throws instead. A failure inside OpenSSL still
  // throws from Run.
  if (cipher.empty() || cipher.size() % kAesBlock != 0) return std::nullopt;
  return Run(key, cipher, false);
}

}  // namespace gateway::dc09
