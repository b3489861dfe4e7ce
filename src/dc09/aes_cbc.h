// AES-128/192/256 in CBC mode with an all-zero initial vector and no padding of its own, as
// DC-09 encrypts (the message carries its own pad), through OpenSSL's EVP.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gateway::dc09 {

inline constexpr std::size_t kAesBlock = 16;

class AesKey {
 public:
  // The key written as 32, 48 or 64 hex digits in either case; nullopt for anything else.
  static std::optional<AesKey> FromHex(std::string_view hex);
  // 128, 192 or 256.
  int Bits() const { return static_cast<int>(bytes_.size() * 8); }
  const std::string& bytes() const { return bytes_; }

 private:
  explicit AesKey(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// The ciphertext of `plain`, which must be a whole number of blocks (std::invalid_argument
// otherwise).
std::string AesCbcEncrypt(const AesKey& key, std::string_view plain);

// The plaintext of `cipher`; nullopt unless it is one or more whole blocks.
std::optional<std::string> AesCbcDecrypt(const AesKey& key, std::string_view cipher);

}  // namespace gateway::dc09
