#include "channels/dc09_connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace gateway {

namespace {

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

Dc09Connection::Dc09Connection(int fd, Dc09Peer peer, Clock::time_point now)
    : fd_(fd), peer_(std::move(peer)), last_received_(now) {}

Dc09Connection::~Dc09Connection() { Close(); }

void Dc09Connection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Dc09Connection::Input Dc09Connection::Receive(std::span<char> buffer) {
  const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
  if (got > 0) {
    scanner_.Feed({buffer.data(), static_cast<std::size_t>(got)});
    return Input::kData;
  }
  if (got == 0) {
    input_ended_ = true;
    return Input::kEnd;
  }
  // An interrupted receive is tried again when epoll reports the socket readable again.
  return WouldBlock(errno) ? Input::kDrained : Input::kFailed;
}

dc09::ScanResult Dc09Connection::NextFrame() {
  dc09::ScanResult found = input_ended_ ? scanner_.Finish() : scanner_.Next();
  if (found.kind == dc09::ScanResult::Kind::kFrame) ++handed_over_;
  if (found.kind != dc09::ScanResult::Kind::kFrame && input_ended_) all_found_ = true;
  return found;
}

Dc09Connection::Output Dc09Connection::Send(std::string_view bytes) {
  if (!OutputWaiting()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && !WouldBlock(errno)) return Output::kFailed;
    if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
    if (bytes.empty()) return Output::kSent;
  }
  if (output_.size() - output_sent_ + bytes.size() > kDc09MaxWaitingOutput) return Output::kFailed;
  output_.append(bytes);
  return Output::kWaiting;
}

Dc09Connection::Output Dc09Connection::Flush() {
  while (OutputWaiting()) {
    const ssize_t sent =
        ::send(fd_, output_.data() + output_sent_, output_.size() - output_sent_, MSG_NOSIGNAL);
    if (sent < 0 && !WouldBlock(errno)) return Output::kFailed;
    if (sent < 0) {
      // What has gone goes from the buffer too: a panel that always leaves a little unread
      // must not make it grow for ever.
      if (output_sent_ > output_.size() / 2) {
        output_.erase(0, output_sent_);
        output_sent_ = 0;
      }
      return Output::kWaiting;
    }
    output_sent_ += static_cast<std::size_t>(sent);
  }
  // An idle connection keeps no buffer a burst of answers once needed.
  std::string().swap(output_);
  output_sent_ = 0;
  return Output::kSent;
}

bool Dc09Connection::Finished() const {
  return all_found_ && answered_ >= handed_over_ && !OutputWaiting();
}

}  // namespace gateway
