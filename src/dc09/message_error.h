// A message, or a part of one, that cannot be understood; the text says what and where, for the
// journal and the log.
#pragma once

#include <stdexcept>
#include <string>

namespace gateway::dc09 {

class MessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A character for an error text: 'c' when printable, "byte 0A" otherwise.
std::string ShownChar(char c);

}  // namespace gateway::dc09
