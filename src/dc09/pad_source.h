// Where the pad bytes of our encrypted replies come from: random in service, fixed in tests so
// that a reply's ciphertext is known byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace gateway::dc09 {

class PadSource {
 public:
  virtual ~PadSource() = default;
  // `count` bytes of any value (the reply replaces the values a pad may not hold).
  virtual std::string Pad(std::size_t count) = 0;
};

// Bytes from OpenSSL's RAND_bytes.
class RandomPadSource final : public PadSource {
 public:
  std::string Pad(std::size_t count) override;
};

}  // namespace gateway::dc09
