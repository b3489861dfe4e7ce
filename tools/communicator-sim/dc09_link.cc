/*
 * Wraps one nonblocking socket to the receiver. BeginOpen creates it and connects; a connected UDP
 * socket thereby fixes its peer. FinishOpen completes a TCP connect once the socket is writable,
 * Send and Flush write frames while unsent_ keeps what TCP could not take, and Receive drains the
 * socket into the ReplyReader (TCP) or one ReplyPiece per datagram (UDP) for NextReply. Close,
 * called on every failure, drops the descriptor and unsent bytes but keeps closed_, failure_ and
 * the replies held, so callers can still read them.
 */
#include "communicator-sim/dc09_link.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

// Room for a flood's replies while the loop is busy sending.
constexpr int kUdpBufferBytes = 4 << 20;

}  // namespace

Dc09Link::Dc09Link(const sockaddr_in& receiver, bool udp) : receiver_(receiver), udp_(udp) {}

Dc09Link::~Dc09Link() { Close(); }

// Close first drops any earlier socket; closed_, failure_ and the held replies are reset so a
// reopened link starts fresh.
std::string Dc09Link::BeginOpen() {
  Close();
  closed_ = false;
  failure_.clear();
  reader_.Clear();
  datagrams_.clear();
  fd_ = ::socket(AF_INET, (udp_ ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // The reason is both stored in failure_ and returned.
  if (fd_ < 0) return failure_ = std::strerror(errno);
  if (udp_) {
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kUdpBufferBytes, sizeof kUdpBufferBytes);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kUdpBufferBytes, sizeof kUdpBufferBytes);
  } else {
    // Each small frame goes out at once instead of waiting to be coalesced.
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // A connected UDP socket takes datagrams from the receiver's address and port only.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&receiver_), sizeof receiver_) == 0) {
    return {};
  }
  // A TCP connect still under way; FinishOpen settles it.
  if (errno == EINPROGRESS) {
    opening_ = true;
    return {};
  }
  failure_ = std::strerror(errno);
  Close();
  return failure_;
}

std::string Dc09Link::FinishOpen() {
  // With no connect pending, the link is open exactly when it has a descriptor.
  if (!opening_) return fd_ >= 0 ? "" : "not connected";
  pollfd watched{fd_, POLLOUT, 0};
  // Called only once the socket is writable or its time is up, so a zero-timeout poll that shows
  // nothing means the time ran out.
  if (::poll(&watched, 1, 0) <= 0) {
    Close();
    return failure_ = "connection timed out";
  }
  int error = 0;
  socklen_t size = sizeof error;
  // SO_ERROR holds the result of the nonblocking connect.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
  if (error != 0) {
    Close();
    return failure_ = std::strerror(error);
  }
  opening_ = false;
  return {};
}

std::string Dc09Link::Ensure(std::chrono::milliseconds timeout) {
  // A link the receiver closed is opened again.
  if (IsOpen() && !closed_) return {};
  if (std::string failure = BeginOpen(); !failure.empty()) return failure;
  if (!opening_) return {};
  pollfd watched{fd_, POLLOUT, 0};
  int ready;
  // A single wait of up to `timeout`; an interrupted poll is restarted with the full timeout.
  do {
    ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  return FinishOpen();
}

bool Dc09Link::Send(std::string_view frame) {
  if (!IsOpen()) {
    if (failure_.empty()) failure_ = "not connected";
    return false;
  }
  // With bytes already waiting, the frame goes behind them so the stream keeps its order.
  if (!unsent_.empty()) {
    unsent_.append(frame);
    return Flush();
  }
  ssize_t sent;
  do {
    sent = ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // A full TCP buffer takes nothing now and the whole frame waits in unsent_; for UDP the same
  // error is a failure.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !udp_) sent = 0;
  // A datagram sent only in part counts as a failed send.
  if (sent < 0 || (udp_ && static_cast<std::size_t>(sent) != frame.size())) {
    failure_ = std::string("send failed: ") + std::strerror(errno);
    Close();
    return false;
  }
  unsent_.assign(frame.substr(static_cast<std::size_t>(sent)));
  return true;
}

bool Dc09Link::Flush() {
  while (!unsent_.empty()) {
    const ssize_t sent = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    // The socket is full: the rest stays for the next writable event, and the link is still good.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (sent < 0) {
      failure_ = std::string("send failed: ") + std::strerror(errno);
      Close();
      return false;
    }
    unsent_.erase(0, static_cast<std::size_t>(sent));
  }
  return true;
}

void Dc09Link::Receive() {
  if (!IsOpen()) return;
  // Reads in 64 KiB pieces until the socket has nothing more.
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      const std::string_view bytes(buffer, static_cast<std::size_t>(got));
      if (udp_) {
        datagrams_.push_back(ReplyOfDatagram(bytes));
      } else {
        reader_.Feed(bytes);
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // An empty datagram still becomes a reply piece, so it is judged like any other.
    if (udp_ && got == 0) {
      datagrams_.push_back(ReplyOfDatagram({}));
      continue;
    }
    // An orderly close, a reset, or (UDP) the receiver's port refusing a datagram.
    closed_ = true;
    // Only an error sets failure_; an orderly close leaves it empty, which callers report as the
    // receiver closing the connection.
    if (got < 0) failure_ = std::strerror(errno);
    Close();
    return;
  }
}

std::optional<ReplyPiece> Dc09Link::NextReply() {
  // Datagrams come first, then frames from the stream reader.
  if (!datagrams_.empty()) {
    ReplyPiece piece = std::move(datagrams_.front());
    datagrams_.pop_front();
    return piece;
  }
  return reader_.Next();
}

std::size_t Dc09Link::DropReplies() {
  std::size_t replies = datagrams_.size();
  datagrams_.clear();
  while (const std::optional<ReplyPiece> piece = reader_.Next()) ++replies;
  // Bytes left over that made no reply count as one more.
  if (reader_.Rest()) ++replies;
  return replies;
}

void Dc09Link::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  opening_ = false;
  unsent_.clear();
}

// Paces BeginOpen at one link a millisecond while polling every link still opening, and each link
// gets its own deadline counted from its start.
void OpenLinks(const std::vector<Dc09Link*>& links, std::chrono::milliseconds timeout) {
  using Steady = std::chrono::steady_clock;
  constexpr auto kPace = std::chrono::milliseconds(1);
  std::vector<Steady::time_point> started(links.size());
  std::size_t begun = 0;
  auto next_begin = Steady::now();
  std::vector<pollfd> watched;
  std::vector<std::size_t> watched_links;
  for (;;) {
    auto now = Steady::now();
    // At most one link begins per pass; a link whose BeginOpen failed at once is not opening, and
    // the loop never watches it.
    if (begun < links.size() && next_begin <= now) {
      started[begun] = now;
      links[begun++]->BeginOpen();
      next_begin = now + kPace;
    }
    // While links remain to begin, the next one's start bounds the wait; each opening link's
    // deadline may shorten it.
    auto wake = begun < links.size() ? next_begin : now + timeout;
    watched.clear();
    watched_links.clear();
    for (std::size_t i = 0; i < begun; ++i) {
      if (!links[i]->Opening()) continue;
      watched.push_back({links[i]->Descriptor(), POLLOUT, 0});
      watched_links.push_back(i);
      wake = std::min(wake, started[i] + timeout);
    }
    // Every link has begun and none is still connecting.
    if (watched.empty() && begun == links.size()) return;
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wake - now, Steady::duration{}));
    ::poll(watched.data(), watched.size(), static_cast<int>(wait.count()));
    now = Steady::now();
    for (std::size_t w = 0; w < watched.size(); ++w) {
      const std::size_t i = watched_links[w];
      // A link is finished once its socket reported something or its deadline passed; FinishOpen
      // then opens or closes it.
      if (watched[w].revents == 0 && now < started[i] + timeout) continue;
      links[i]->FinishOpen();
    }
  }
}

}  // namespace gateway
