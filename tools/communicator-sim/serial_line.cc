#include "communicator-sim/serial_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace gateway {

namespace {

constexpr int kRestOfWriteMs = 1000;

}  // namespace

SerialLine::SerialLine(std::string path) : path_(std::move(path)) {
  if (std::string reason = Open(); !reason.empty()) throw std::runtime_error(reason);
}

SerialLine::~SerialLine() { Close(); }

std::string SerialLine::Open() {
  // O_NONBLOCK: the open of a real port would otherwise wait for a carrier.
  const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) return path_ + " is in use by another program";
    return "cannot open " + path_ + ": " + std::strerror(errno);
  }
  const auto refuse = [&](std::string reason) {
    ::close(fd);
    return reason;
  };
  if (!::isatty(fd)) return refuse(path_ + " is no serial device");
  // The lock the gateway takes on its own ports: two modems on one line would mix their lines.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse(errno == EWOULDBLOCK ? path_ + " is in use by another program"
                                       : "cannot lock " + path_ + ": " + std::strerror(errno));
  }
  termios saved{};
  if (::tcgetattr(fd, &saved) != 0) {
    return refuse("cannot read the settings of " + path_ + ": " + std::strerror(errno));
  }
  termios raw = saved;
  ::cfmakeraw(&raw);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  // One byte satisfies a read, so an empty line answers EAGAIN and a hung-up one 0 or EIO.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::cfsetspeed(&raw, B115200) != 0 || ::tcsetattr(fd, TCSANOW, &raw) != 0) {
    ::tcsetattr(fd, TCSANOW, &saved);
    return refuse("cannot set up " + path_ + ": " + std::strerror(errno));
  }
  fd_ = fd;
  saved_ = saved;
  return {};
}

void SerialLine::Close() {
  if (fd_ < 0) return;
  ::tcsetattr(fd_, TCSADRAIN, &saved_);  // fails on a hung-up line, which keeps nothing anyway
  ::close(fd_);
  fd_ = -1;
}

std::string SerialLine::Ensure(std::chrono::milliseconds) {
  if (fd_ < 0) return Open();
  char stale[256];
  for (;;) {
    const ssize_t got = ::read(fd_, stale, sizeof stale);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return {};
    break;  // hung up: the gateway's end, or the pair between, has gone
  }
  Close();
  return Open();
}

bool SerialLine::Send(std::string_view line) {
  reply_.clear();
  hung_up_ = false;
  if (fd_ < 0) return false;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    pollfd watched{fd_, POLLOUT, 0};
    if (n < 0 && errno == EAGAIN && ::poll(&watched, 1, kRestOfWriteMs) > 0 &&
        (watched.revents & POLLOUT)) {
      continue;
    }
    Close();
    return false;
  }
  return true;
}

std::optional<ReplyOutcome> SerialLine::Collect() {
  while (fd_ >= 0 && !hung_up_) {
    char buffer[256];
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      reply_.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else if (got < 0 && errno == EAGAIN) {
      break;
    } else {
      hung_up_ = true;
    }
  }
  if (hung_up_) Close();
  return JudgeReply(reply_, hung_up_, false);
}

ReplyOutcome SerialLine::Expire() {
  return JudgeReply(reply_, hung_up_, true).value_or(ReplyOutcome::kOther);
}

}  // namespace gateway
