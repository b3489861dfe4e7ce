/*
 * Keeps one non-blocking TCP socket to the gateway and opens it only when needed. Ensure first
 * asks Refresh whether an open connection is still alive. If it is not, BeginOpen starts a
 * connect, Ensure waits up to its timeout, and FinishOpen reads the result. Send clears the
 * previous reply before writing a line. Collect then gathers bytes without blocking and hands them
 * to JudgeReply, and Expire gives the final judgement once time is up. Every failure closes the
 * socket, so fd_ of -1 means closed.
 */
#include "communicator-sim/communicator_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace gateway {

// Only the first IPv4 result is used. The port is set afterwards because getaddrinfo is given no
// service.
sockaddr_in ResolveGateway(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(status));
  }
  sockaddr_in address;
  std::memcpy(&address, found->ai_addr, sizeof address);
  ::freeaddrinfo(found);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

CommunicatorLink::CommunicatorLink(const sockaddr_in& gateway) : gateway_(gateway) {}

CommunicatorLink::~CommunicatorLink() { Close(); }

std::string CommunicatorLink::Ensure(std::chrono::milliseconds timeout) {
  if (Refresh()) return {};
  if (std::string failure = BeginOpen(); !failure.empty()) return failure;
  // A connect that completed at once leaves nothing to wait for.
  if (!opening_) return {};
  pollfd watched{fd_, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    Close();
    return "connection timed out";
  }
  return FinishOpen();
}

bool CommunicatorLink::Refresh() {
  if (fd_ < 0 || opening_) return false;
  char stale[256];
  for (;;) {
    const ssize_t got = ::recv(fd_, stale, sizeof stale, MSG_DONTWAIT);
    // Late bytes from an earlier line are thrown away so they are not taken as the next line's
    // reply.
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A return of 0 means the gateway closed the connection.
    break;  // closed by the gateway, or reset
  }
  Close();
  return false;
}

std::string CommunicatorLink::BeginOpen() {
  // Closing first means the link holds at most one descriptor.
  Close();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return std::strerror(errno);
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&gateway_), sizeof gateway_) == 0) {
    return {};
  }
  if (errno == EINPROGRESS) {
    opening_ = true;
    return {};
  }
  const std::string reason = std::strerror(errno);
  Close();
  return reason;
}

std::string CommunicatorLink::FinishOpen() {
  // When no connect is pending, this reports only whether a socket is open.
  if (!opening_) return fd_ >= 0 ? "" : "not connected";
  pollfd watched{fd_, POLLOUT, 0};
  // The zero timeout only checks; the caller has already done the waiting.
  if (::poll(&watched, 1, 0) <= 0) {
    Close();
    return "connection timed out";
  }
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the outcome of the non-blocking connect.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    Close();
    return std::strerror(error);
  }
  opening_ = false;
  return {};
}

bool CommunicatorLink::Send(std::string_view line) {
  // These are reset before anything can fail, so Reply and Collect describe only this line.
  reply_.clear();
  peer_closed_ = false;
  if (fd_ < 0 || opening_) return false;
  ssize_t sent;
  do {
    sent = ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A partial send counts as a failure.
  if (sent != static_cast<ssize_t>(line.size())) {
    Close();
    return false;
  }
  return true;
}

std::optional<ReplyOutcome> CommunicatorLink::Collect() {
  while (fd_ >= 0 && !peer_closed_) {
    char buffer[256];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      reply_.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      peer_closed_ = true;  // an orderly close or a reset: the gateway has let go either way
    }
  }
  // The socket is closed only after reading, so the bytes already gathered are still judged, with
  // the close taken into account.
  if (peer_closed_) Close();
  return JudgeReply(reply_, peer_closed_, false);
}

ReplyOutcome CommunicatorLink::Expire() {
  return JudgeReply(reply_, peer_closed_, true).value_or(ReplyOutcome::kOther);
}

void CommunicatorLink::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  opening_ = false;
}

}  // namespace gateway
