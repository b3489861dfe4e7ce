#include "dc09/pad_source.h"

#include <openssl/rand.h>

#include <random>

namespace gateway::dc09 {

std::string RandomPadSource::Pad(std::size_t count) {
  std::string pad(count, '\0');
  if (count == 0) return pad;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(pad.data()), static_cast<int>(count)) == 1) {
    return pad;
  }
  // The pad varies the ciphertext, it keeps nothing secret: a reply must still go out when
  // the system's random source fails, so a plain generator stands in.
  thread_local std::mt19937 fallback{std::random_device{}()};
  for (char& byte : pad) byte = static_cast<char>(fallback() & 0xFF);
  return pad;
}

}  // namespace gateway::dc09
