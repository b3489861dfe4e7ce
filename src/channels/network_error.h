// The error of the gateway's network servers (the Contact ID port and the DC-09 port): a binding
// that cannot be made or a socket that fails. Its text names what failed and why, for the
// operator to read.
#pragma once

#include <stdexcept>

namespace gateway {

class NetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gateway
