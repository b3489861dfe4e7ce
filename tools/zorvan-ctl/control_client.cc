/*
 * Talks to the gateway over a Unix stream socket: it connects, writes one request line, then reads
 * until the gateway closes the connection or the time limit passes. ControlPathToUse chooses which
 * socket path the caller hands to AskGateway. Descriptor owns the socket, so every throw on the
 * way out closes it.
 */
#include "zorvan-ctl/control_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace gateway {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error Unreachable(const std::string& path, const std::string& reason) {
  return std::runtime_error("cannot reach the gateway at " + path + ": " + reason);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string AskGateway(const std::string& path, const std::string& request,
                       std::chrono::milliseconds limit) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating zero, hence ">="; the memcpy below copies
  // size()+1 bytes so that zero is included.
  if (path.size() >= sizeof address.sun_path) throw Unreachable(path, "the path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) throw Unreachable(path, std::strerror(errno));
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw Unreachable(path, std::strerror(errno));
  }
  const std::string line = request + "\n";
  // A gateway whose places are all taken answers at once and ends the connection, which can
  // refuse the request (EPIPE): its answer still waits to be read.
  if (::send(socket.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(line.size()) &&
      errno != EPIPE && errno != ECONNRESET) {
    throw Unreachable(path, std::strerror(errno));
  }
  // The limit bounds all of the reading, not each poll: a 20 s limit with 15 s already spent
  // leaves poll at most 5 s.
  const auto deadline = Clock::now() + limit;
  std::string answer;
  char buffer[4096];
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{socket.get(), POLLIN, 0};
    // A deadline already reached skips poll and is treated like a poll that timed out.
    const int ready = left.count() > 0 ? ::poll(&watched, 1, static_cast<int>(left.count())) : 0;
    // A retry after EINTR works out the remaining time again, so interruptions never stretch the
    // deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) throw Unreachable(path, "no answer in time");
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw Unreachable(path, std::strerror(errno));
    // A zero-byte recv is the gateway closing the connection, which ends the answer; the answer is
    // empty if it closed without writing.
    if (got == 0) return answer;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string ControlPathToUse(const std::string& given, const std::vector<std::string>& defaults) {
  if (!given.empty()) return given;
  for (const std::string& path : defaults) {
    std::error_code ignored;
    // An error from exists, such as missing permission, counts as "not there", and the next
    // default is tried.
    if (std::filesystem::exists(path, ignored)) return path;
  }
  // When no default exists, the first one is returned so the connect error names it; an empty list
  // gives an empty path.
  return defaults.empty() ? std::string() : defaults.front();
}

}  // namespace gateway
