/*
 * Runs a fake DC-09 receiver for tests on a thread of its own. The constructor finds one loopback
 * port free for both TCP and UDP, opens a stop pipe and only then starts Serve. Serve polls the
 * pipe, the listener, the UDP socket and each open connection, and hands each whole frame to
 * Answer. Answer records the frame, decides the reply with the protocol library and, for an
 * account with a fault, changes, splits or withholds that reply. Other threads read what Serve
 * records, so frames_ is kept under the mutex and the counters are atomic.
 */
#include "communicator-sim/dc09_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "communicator-sim/dc09_message.h"
#include "dc09/crc16.h"
#include "dc09/frame_scanner.h"
#include "dc09/hex.h"
#include "dc09/replies.h"
#include "dc09/timestamp.h"
#include "fixtures/dc09_fakes.h"

namespace gateway {

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// The frame of `body` in the form of `like`, with `crc` for its CRC.
std::string WithCrc(const dc09::Frame& like, std::string_view body, std::uint16_t crc) {
  // The CRC field that FrameOf writes is then overwritten: the 4 hex digits at offsets 1-4, or the
  // two bytes at 1-2.
  std::string frame = dc09::FrameOf(body, like.crc_form);
  if (like.crc_form == dc09::CrcForm::kHex) {
    frame.replace(1, 4, dc09::UpperHexNumber(crc, 4));
  } else {
    frame[1] = static_cast<char>(crc >> 8);
    frame[2] = static_cast<char>(crc & 0xFF);
  }
  return frame;
}

std::string BodyOf(const std::string& frame) {
  // A '"' at offset 7 marks the 2-byte CRC form; otherwise the hex form puts the body at offset 9.
  // The last byte, the CR, is dropped.
  const std::size_t at = frame[7] == '"' ? 7 : 9;
  return frame.substr(at, frame.size() - at - 1);
}

struct Connection {
  int fd = -1;
  dc09::FrameScanner scanner;
};

}  // namespace

Dc09Responder::Dc09Responder(const std::string& accounts_file,
                             std::map<std::string, ResponderFault> faults,
                             dc09::UnlistedAccounts unlisted)
    : accounts_(dc09::ParseAccounts(accounts_file).accounts),
      faults_(std::move(faults)),
      unlisted_(unlisted) {
  // The same port for both transports, as the gateway has: a port free for TCP may be taken for
  // UDP, so a few are tried.
  for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
    // Port 0 lets the kernel pick a free TCP port, which getsockname reads back. If UDP cannot
    // bind that same port, both sockets are closed and the next attempt gets a new port, up to 20
    // attempts.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // 4 << 20 asks for a 4 MiB receive buffer, so a burst of datagrams can queue while Serve is
    // busy.
    const int buffer = 4 << 20;
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (::bind(udp_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      port_ = ntohs(address.sin_port);
    } else {
      ::close(udp_);
      ::close(listener_);
    }
  }
  // The pipe's read end wakes Serve's poll when the destructor writes to it.
  if (port_ == 0 || ::pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot bind TCP and UDP to one port of 127.0.0.1");
  }
  thread_ = std::thread([this] { Serve(); });
}

Dc09Responder::~Dc09Responder() {
  const char stop = 's';
  // One byte makes the pipe readable, which ends Serve's loop. join waits for that before the
  // sockets Serve uses are closed.
  [[maybe_unused]] const ssize_t written = ::write(stop_[1], &stop, 1);
  thread_.join();
  ::close(stop_[0]);
  ::close(stop_[1]);
  ::close(listener_);
  ::close(udp_);
}

std::vector<std::string> Dc09Responder::Frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::vector<std::string> Dc09Responder::Answer(const dc09::Frame& frame, bool& close) {
  {
    std::lock_guard lock(mutex_);
    frames_.push_back(frame.bytes);
  }
  ++count_;
  const dc09::SystemClock clock;
  dc09::FixedPadSource pad("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10");
  // Decide gives either a ready reply or, through decision.ack, what an ACK needs. The ACK is
  // built here with the same clock and pad.
  dc09::Decision decision = dc09::Decide(frame, accounts_, unlisted_, clock, pad);
  std::string reply = decision.reply;
  if (decision.ack) reply = dc09::AckReply(*decision.ack, clock, pad);
  if (reply.empty()) return {};  // a frame rejected: no reply at all
  // Faults are looked up by the account that Decide found, so one account can answer wrongly while
  // the others are answered correctly.
  const auto fault = faults_.find(decision.account);
  if (fault == faults_.end()) return {reply};

  const std::string body = BodyOf(reply);
  const std::uint16_t crc = dc09::Crc16(body);
  switch (fault->second) {
    case ResponderFault::kSilent:
      return {};
    case ResponderFault::kClose:
      close = true;
      return {};
    case ResponderFault::kWrongSeq: {
      std::string wrong = body;
      // The body begins with '"', so the next '"' closes the id, and the 4 sequence digits follow
      // it.
      const std::size_t seq_at = wrong.find('"', 1) + 1;
      wrong.replace(seq_at, 4, SeqText(NextSeq(std::stoi(wrong.substr(seq_at, 4)))));
      return {dc09::FrameOf(wrong, frame.crc_form)};
    }
    case ResponderFault::kDropLine: {
      std::string wrong = body;
      // This finds the first L after the id. erase runs up to the '#', or to the body's end when
      // no '#' follows.
      const std::size_t line_at = wrong.find('L', wrong.find('"', 1));
      if (line_at != std::string::npos) {
        const std::size_t end = wrong.find('#', line_at);
        wrong.erase(line_at, end - line_at);
      }
      return {dc09::FrameOf(wrong, frame.crc_form)};
    }
    case ResponderFault::kStaleNak:
      return {
          dc09::NakReply(dc09::ReceiverTime(clock, false) - std::chrono::hours(1), frame.crc_form)};
    case ResponderFault::kBadCrc:
      // The cast wraps 0xFFFF round to 0, so the CRC is still one off even then.
      return {WithCrc(frame, body, static_cast<std::uint16_t>(crc + 1))};
    case ResponderFault::kCrcWithCr:
      return {WithCrc(frame, body, dc09::Crc16("\r", crc))};
    case ResponderFault::kWrongKey: {
      if (!decision.ack || !decision.ack->key) return {reply};
      dc09::AckRecipe recipe = *decision.ack;
      // A key of the same size, with every hex digit 7.
      recipe.key = dc09::AesKey::FromHex(std::string(recipe.key->bytes().size() * 2, '7'));
      return {dc09::AckReply(recipe, clock, pad)};
    }
    case ResponderFault::kTwoReplies: {
      std::string second = body;
      const std::size_t seq_at = second.find('"', 1) + 1;
      second.replace(seq_at, 4, "9999");
      // In one write, so that the second is there before the panel's next message goes: sent
      // apart, a busy machine may let it come after, as the answer to that message.
      return {reply + dc09::FrameOf(second, frame.crc_form)};
    }
    case ResponderFault::kOneByteAtATime: {
      std::vector<std::string> bytes;
      for (const char c : reply) bytes.emplace_back(1, c);
      return bytes;
    }
  }
  return {reply};
}

void Dc09Responder::Serve() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<pollfd> watched;
  for (;;) {
    watched.clear();
    watched.push_back({stop_[0], POLLIN, 0});
    watched.push_back({listener_, POLLIN, 0});
    watched.push_back({udp_, POLLIN, 0});
    for (const auto& connection : connections) watched.push_back({connection->fd, POLLIN, 0});
    // poll wakes at least once a second. Any failure other than a signal ends Serve.
    if (::poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) break;
    if (watched[1].revents != 0) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections.push_back(std::make_unique<Connection>());
        connections.back()->fd = fd;
        ++connections_;
      }
    }
    if (watched[2].revents != 0) {
      char datagram[65536];
      // The socket is non-blocking, so this drains every queued datagram until recvfrom fails. A
      // datagram that is not one frame gets no reply, and `close` has no effect on UDP.
      for (;;) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got = ::recvfrom(udp_, datagram, sizeof datagram, 0,
                                       reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 0) break;
        const std::optional<dc09::Frame> frame =
            dc09::FrameOfDatagram(std::string_view(datagram, static_cast<std::size_t>(got)));
        if (!frame) continue;
        bool close = false;
        for (const std::string& reply : Answer(*frame, close)) {
          ::sendto(udp_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
        }
      }
    }
    for (std::size_t i = 3; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      // The first three watched entries are fixed, so entry i is connections[i - 3]. connections
      // changes only after this loop.
      Connection& connection = *connections[i - 3];
      char bytes[4096];
      const ssize_t got = ::recv(connection.fd, bytes, sizeof bytes, 0);
      // A result of 0 means the peer closed, and a negative result other than EAGAIN or EINTR is
      // an error. Either one closes the connection.
      bool close = got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR));
      if (got > 0) connection.scanner.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
      for (;;) {
        dc09::ScanResult scan = connection.scanner.Next();
        if (scan.kind != dc09::ScanResult::Kind::kFrame) break;
        for (const std::string& reply : Answer(scan.frame, close)) {
          ::send(connection.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // After a close, whether from a fault or from the recv result, any frames still held go
        // unanswered.
        if (close) break;
      }
      if (close) {
        ::close(connection.fd);
        connection.fd = -1;
      }
    }
    // Closed connections are removed only here, once the index walk over watched is done.
    std::erase_if(connections, [](const auto& connection) { return connection->fd < 0; });
  }
  for (const auto& connection : connections) ::close(connection->fd);
}

}  // namespace gateway
