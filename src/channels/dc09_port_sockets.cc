#include "channels/dc09_port_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace gateway {

namespace {

constexpr int kBacklog = SOMAXCONN;
// Port 0: tries for a TCP port whose number is free for UDP too.
constexpr int kPortAttempts = 8;
// A NULL flood comes in bursts; a deeper queue loses fewer of them.
constexpr int kUdpReceiveBufferBytes = 1024 * 1024;

// A socket of `type` bound to `where` (listening, for TCP); 0, or the errno of the step that
// failed.
int OpenBound(int type, const sockaddr_in& where, Descriptor& opened) {
  Descriptor fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.Get() < 0) return errno;
  const int on = 1;
  if (type == SOCK_STREAM) {
    // A restarted gateway binds again at once, past its old connections in TIME_WAIT. UDP has
    // no such state, and there the option would let a second server share the port unnoticed.
    if (::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return errno;
  } else {
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &kUdpReceiveBufferBytes,
                 sizeof kUdpReceiveBufferBytes);
  }
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) return errno;
  if (type == SOCK_STREAM && ::listen(fd.Get(), kBacklog) != 0) return errno;
  opened = std::move(fd);
  return 0;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) Descriptor old(std::exchange(fd_, other.Release()));
  return *this;
}

Dc09PortSockets BindDc09Port(const std::string& address, int port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    throw BindFailure("socket", address, port, "not an IPv4 address");
  }
  if (port < 0 || port > 65535) {
    throw BindFailure("socket", address, port, "port out of range 0-65535");
  }
  where.sin_port = htons(static_cast<std::uint16_t>(port));

  for (int attempt = 1;; ++attempt) {
    Dc09PortSockets sockets;
    if (const int error = OpenBound(SOCK_STREAM, where, sockets.listener)) {
      throw BindFailure("TCP socket", address, port, std::strerror(error));
    }
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    if (::getsockname(sockets.listener.Get(), reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
      throw BindFailure("TCP socket", address, port, std::strerror(errno));
    }
    const int error = OpenBound(SOCK_DGRAM, bound, sockets.udp);
    if (error == 0) {
      sockets.port = ntohs(bound.sin_port);
      return sockets;
    }
    // The system chose the TCP port without regard to UDP: let it choose again.
    if (port != 0 || error != EADDRINUSE || attempt == kPortAttempts) {
      throw BindFailure("UDP socket", address, port, std::strerror(error));
    }
  }
}

NetworkError BindFailure(std::string_view what, const std::string& address, int port,
                         std::string_view reason) {
  return NetworkError("Could not bind " + std::string(what) + " to " + address + ":" +
                      std::to_string(port) + ": " + std::string(reason));
}

}  // namespace gateway
