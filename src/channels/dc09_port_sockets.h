// The DC-09 port's two bound sockets: a TCP listener and a UDP socket on one address and port
// number, since a panel is given one number for both. Finding a number free for both when the
// system chooses is a task of its own, kept apart from the event loop.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "channels/network_error.h"

namespace gateway {

// A descriptor, closed when it goes unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.Release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct Dc09PortSockets {
  Descriptor listener;
  Descriptor udp;
  int port = 0;  // the number bound, the system's choice for port 0
};

// Binds a TCP listener (address reuse, a deep backlog) and a UDP socket, both non-blocking and
// close-on-exec, to `address` (IPv4 text) and `port` (0-65535; 0: a number the system chooses,
// free for both). Throws NetworkError naming the address, the port and the reason; then nothing
// is left open.
Dc09PortSockets BindDc09Port(const std::string& address, int port);

// "Could not bind <what> to <address>:<port>: <reason>", the wording of every binding failure.
NetworkError BindFailure(std::string_view what, const std::string& address, int port,
                         std::string_view reason);

}  // namespace gateway
