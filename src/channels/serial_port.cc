#include "channels/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "channels/arbitrary_baud_rate.h"
#include "channels/port_error.h"
#include "channels/receive_watcher.h"

namespace gateway {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kOneMs = std::chrono::milliseconds(1);
constexpr short kGone = POLLHUP | POLLERR | POLLNVAL;

// PollUntil's answer when the port is being closed: the read or write in progress ends.
constexpr int kAborted = -2;

// Waits until `fd` reports one of `events`, a hang-up or an error, or until `deadline`, or until
// `abort_fd` (an eventfd, -1 for none) is signalled. Returns the fd's revents, 0 at the deadline,
// kAborted, or -1 when the wait itself failed. ppoll takes its time-out to the nanosecond, which
// the 1 ms read rule needs.
int PollUntil(int fd, short events, Clock::time_point deadline, int abort_fd) {
  while (true) {
    auto remaining = deadline - Clock::now();
    if (remaining < Clock::duration::zero()) remaining = Clock::duration::zero();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                           static_cast<long>(ns % 1'000'000'000)};
    pollfd fds[2] = {{fd, events, 0}, {abort_fd, POLLIN, 0}};
    const int ready = ppoll(fds, abort_fd >= 0 ? 2 : 1, &timeout, nullptr);
    if (ready > 0) return fds[1].revents != 0 ? kAborted : fds[0].revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// The device has gone (an unplugged adapter, the other side of a pseudo-terminal closed): the
// kernel has hung the line up and refuses every further call on it with EIO.
bool LineGone(int fd) {
  pollfd pfd{fd, 0, 0};
  return poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0;
}

// The failure of a read or write on `fd` (the device at `path`), whose errno is `error` (0 when
// the wait rather than the call failed): a hung-up line is told apart, since the port behind it
// is gone for good.
[[noreturn]] void ThrowIoFailure(int fd, const std::string& path, int error, const char* text) {
  if (LineGone(fd)) throw LineHungUp(text, path + ": the line hung up (the device has gone)");
  throw PortError(text, error != 0 ? DeviceCause(path, error) : path + ": the device failed");
}

// Pseudo-terminals have no modem lines and answer ENOTTY or EINVAL: that is no failure.
bool SetModemLines(int fd, unsigned long request, int lines) {
  if (ioctl(fd, request, &lines) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

std::optional<speed_t> TermiosSpeed(int rate) {
  switch (rate) {
    case 110:
      return B110;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return std::nullopt;
  }
}

bool ValidBaudPosition(int position) {
  return position >= 0 && position < static_cast<int>(kBaudRates.size());
}

// The gap that ends a read on a port set to list `position`; 1 ms for a position outside the
// list (such a port never opens).
Clock::duration ReadGapAt(int position) {
  return ValidBaudPosition(position) ? Clock::duration(ReadGap(kBaudRates[position])) : kOneMs;
}

// Sets the rate at list `position` on `termios` and the line of the device at `path`; throws
// kErrSetCommState.
void ApplyRate(int fd, const std::string& path, termios& settings, int position) {
  if (!ValidBaudPosition(position)) {
    throw PortError(kErrSetCommState, path + ": no baud rate chosen (list position " +
                                          std::to_string(position) + ")");
  }
  const int rate = kBaudRates[position];
  const std::optional<speed_t> speed = TermiosSpeed(rate);
  // A rate without a constant is set in a second step below; B9600 is only its placeholder.
  const speed_t constant = speed.value_or(B9600);
  if (cfsetispeed(&settings, constant) != 0 || cfsetospeed(&settings, constant) != 0 ||
      tcsetattr(fd, TCSANOW, &settings) != 0) {
    throw PortError(kErrSetCommState,
                    DeviceCause(path, errno) + " (setting " + std::to_string(rate) + " baud, 8N1)");
  }
  if (!speed && !SetArbitraryBaudRate(fd, rate)) {
    throw PortError(kErrSetCommState,
                    DeviceCause(path, errno) + " (setting " + std::to_string(rate) + " baud)");
  }
}

// Raw binary 8N1, no hardware or software flow control, modem status ignored, receiver on;
// reads return at once with what is there, the deadlines being kept by ppoll.
void ApplyLineSettings(int fd, const std::string& path, int position) {
  termios settings{};
  if (tcgetattr(fd, &settings) != 0) throw PortError(kErrSetCommState, DeviceCause(path, errno));
  cfmakeraw(&settings);
  settings.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~(IXON | IXOFF | IXANY);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  ApplyRate(fd, path, settings, position);
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What an open changes on the device itself (the exclusive mark, the line settings, the modem
// lines), taken as it was found and put back unless dismissed: the mark and the settings belong
// to the tty and outlive the descriptor while anyone else holds the device, so a failed open
// must not leave them behind.
class DeviceRestore {
 public:
  explicit DeviceRestore(int fd) : fd_(fd) {
    int exclusive = 0;
    was_exclusive_ = ioctl(fd_, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    has_settings_ = tcgetattr(fd_, &settings_) == 0;
    has_lines_ = ioctl(fd_, TIOCMGET, &lines_) == 0;
  }
  ~DeviceRestore() {
    if (dismissed_) return;
    if (has_lines_) ioctl(fd_, TIOCMSET, &lines_);
    if (has_settings_) tcsetattr(fd_, TCSANOW, &settings_);
    if (!was_exclusive_) ioctl(fd_, TIOCNXCL);
  }
  DeviceRestore(const DeviceRestore&) = delete;
  DeviceRestore& operator=(const DeviceRestore&) = delete;
  void Dismiss() { dismissed_ = true; }

 private:
  int fd_;
  bool was_exclusive_ = false;
  termios settings_{};
  bool has_settings_ = false;
  int lines_ = 0;
  bool has_lines_ = false;
  bool dismissed_ = false;
};

}  // namespace

std::chrono::milliseconds ReadGap(int baud_rate) {
  // 2.5 characters of 10 bits each: 25 bits, at `baud_rate` bits a second.
  constexpr long kGapBits = 25;
  if (baud_rate <= 0) return std::chrono::milliseconds(1);
  const long ms = (kGapBits * 1000 + baud_rate - 1) / baud_rate;
  return std::chrono::milliseconds(std::max(1L, ms));
}

struct SerialPort::Impl {
  explicit Impl(std::string root)
      : device_root(std::move(root)), abort_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Impl() {
    if (abort_fd >= 0) ::close(abort_fd);
  }

  // Tells the read or write in progress (and any begun before the close takes the port) to end.
  void RequestAbort() const {
    const std::uint64_t one = 1;
    if (abort_fd >= 0) [[maybe_unused]]
      const ssize_t ignored = ::write(abort_fd, &one, sizeof one);
  }
  // With the mutex held: later reads and writes wait as usual again.
  void ClearAbort() const {
    std::uint64_t count = 0;
    if (abort_fd >= 0) [[maybe_unused]]
      const ssize_t ignored = ::read(abort_fd, &count, sizeof count);
  }

  void OpenLocked();
  // The device a port name leads to: the name itself when it is a path
  // (/dev/serial/by-id/...), else the device root and the name.
  std::string DevicePath() const { return name.starts_with('/') ? name : device_root + name; }
  // A read or write on `fd` failed with `error`. The path is made only now: writes of single
  // bytes are the console's hot path.
  [[noreturn]] void IoFailure(int fd, int error, const char* text) const {
    ThrowIoFailure(fd, DevicePath(), error, text);
  }
  // Throws, leaving the port open, unless `force`; a line that has gone is closed regardless.
  void CloseLocked(bool force);

  const std::string device_root;
  // Read, Write, Open, Close and SetBaudRate never overlap on one port.
  mutable std::mutex mutex;
  std::string name;
  int baud_position = kBaudPosition9600;
  ReceiveWatcher::Handler handler;
  EventDispatcher* dispatcher = nullptr;
  int fd = -1;
  std::atomic<bool> open{false};
  // Every byte read from the port so far: the receive events tell from it what came while a
  // handler ran.
  std::atomic<std::uint64_t> bytes_read{0};
  std::unique_ptr<ReceiveWatcher> watcher;
  // Signalled by Close from any thread: a blocked read or write holds the mutex that the close
  // needs, and must end at once rather than at its deadline.
  const int abort_fd;
};

void SerialPort::Impl::OpenLocked() {
  if (name.empty()) throw PortError(kErrPortMissing, "no port chosen");
  const std::string path = DevicePath();
  FdGuard guard(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (guard.get() < 0) {
    const int error = errno;
    switch (error) {
      case ENOENT:
      case ENOTDIR:
      case ENXIO:
      case ENODEV:
        throw PortError(kErrPortMissing, DeviceCause(path, error));
      case EBUSY:
        throw PortError(kErrPortBusy, DeviceCause(path, error));
      default:
        throw PortError(kErrSetupComm, DeviceCause(path, error));
    }
  }
  const int new_fd = guard.get();
  if (!isatty(new_fd)) throw PortError(kErrSetupComm, DeviceCause(path, errno));
  // TIOCEXCL keeps out other openers, but not root; the advisory lock keeps out every program
  // that asks for it, root included.
  if (flock(new_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      throw PortError(kErrPortBusy, path + ": another program holds its lock");
    }
    throw PortError(kErrSetupComm, DeviceCause(path, errno));
  }
  // From here on the device itself changes; a step that fails puts it back as it was found.
  DeviceRestore restore(new_fd);
  if (ioctl(new_fd, TIOCEXCL) != 0) throw PortError(kErrSetupComm, DeviceCause(path, errno));
  // Buffer sizes of 2048 bytes: Linux has no general call to size a tty's buffers; its drivers
  // keep at least 4 KiB of input and their own output buffer, which covers that.
  ApplyLineSettings(new_fd, path, baud_position);
  const int flags = fcntl(new_fd, F_GETFL);
  if (flags < 0 || fcntl(new_fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    throw PortError(kErrSetCommTimeouts, DeviceCause(path, errno));
  }
  if (!SetModemLines(new_fd, TIOCMBIS, TIOCM_DTR | TIOCM_RTS)) {
    throw PortError(kErrSetCommState, DeviceCause(path, errno) + " (raising DTR and RTS)");
  }
  if (handler && dispatcher) {
    try {
      watcher = std::make_unique<ReceiveWatcher>(new_fd, handler, *dispatcher, bytes_read);
    } catch (const std::system_error& failure) {
      // No thread or wake-up descriptor left for the receive events.
      throw PortError(kErrSetupComm, path + ": no receive events: " + failure.what());
    }
  }
  restore.Dismiss();
  fd = guard.release();
  open = true;
}

void SerialPort::Impl::CloseLocked(bool force) {
  const auto fails = [&](bool ok) { return !ok && !force && !LineGone(fd); };
  const auto failure = [&](const char* text) {
    return PortError(text, DeviceCause(DevicePath(), errno));
  };
  if (fails(SetModemLines(fd, TIOCMBIC, TIOCM_DTR))) throw failure(kErrEscapeCommFunction);
  if (fails(SetModemLines(fd, TIOCMBIC, TIOCM_RTS))) throw failure(kErrEscapeCommFunction);
  // Only input is discarded: frames still on their way to the console are let through.
  if (fails(tcflush(fd, TCIFLUSH) == 0)) throw failure(kErrPurgeComm);
  watcher.reset();
  // The exclusive flag belongs to the tty, not to this descriptor: it would outlive us while
  // another descriptor (the console's side of a pseudo-terminal, say) keeps the tty alive.
  ioctl(fd, TIOCNXCL);
  close(fd);
  fd = -1;
  open = false;
}

SerialPort::SerialPort(std::string device_root)
    : impl_(std::make_unique<Impl>(std::move(device_root))) {}

SerialPort::~SerialPort() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd >= 0) impl_->CloseLocked(/*force=*/true);
}

void SerialPort::SetPortName(std::string name) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd >= 0) {
    throw PortError(kErrRenameOpen, impl_->DevicePath() + " is open; close it before renaming");
  }
  impl_->name = std::move(name);
}

std::string SerialPort::PortName() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->name;
}

void SerialPort::SetBaudRate(int list_position) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd >= 0) {
    termios settings{};
    const std::string path = impl_->DevicePath();
    if (tcgetattr(impl_->fd, &settings) != 0) {
      throw PortError(kErrSetCommState, DeviceCause(path, errno));
    }
    ApplyRate(impl_->fd, path, settings, list_position);
  }
  impl_->baud_position = list_position;
}

int SerialPort::BaudRate() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->baud_position;
}

void SerialPort::SetReceiveHandler(ReceiveWatcher::Handler handler, EventDispatcher* dispatcher) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
  impl_->dispatcher = dispatcher;
}

bool SerialPort::Open() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->fd < 0) impl_->OpenLocked();
  return impl_->fd >= 0;
}

bool SerialPort::Close() {
  impl_->RequestAbort();
  std::lock_guard lock(impl_->mutex);
  impl_->ClearAbort();
  if (impl_->fd >= 0) impl_->CloseLocked(/*force=*/false);
  return impl_->fd < 0;
}

bool SerialPort::IsOpen() const { return impl_->open; }

int SerialPort::Write(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(impl_->mutex);
  const int fd = impl_->fd;
  if (fd < 0) throw PortError(kErrWrite, impl_->DevicePath() + ": the port is closed");
  const auto deadline = Clock::now() + kOneMs * (static_cast<long>(bytes.size()) + 1);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) impl_->IoFailure(fd, errno, kErrWrite);
    const int revents = PollUntil(fd, POLLOUT, deadline, impl_->abort_fd);
    if (revents == kAborted) {
      throw PortError(kErrWrite, impl_->DevicePath() + ": the port was closed during the write");
    }
    if (revents < 0 || (revents & kGone)) {
      impl_->IoFailure(fd, revents < 0 ? errno : 0, kErrWrite);
    }
    if (revents == 0) break;  // out of time: a short write, which is no error
  }
  return static_cast<int>(written);
}

Bytes SerialPort::Read(int max) {
  std::lock_guard lock(impl_->mutex);
  const int fd = impl_->fd;
  if (fd < 0) throw PortError(kErrRead, impl_->DevicePath() + ": the port is closed");
  Bytes received;
  if (max <= 0) return received;
  const Clock::duration gap = ReadGapAt(impl_->baud_position);
  const auto start = Clock::now();
  const auto total_deadline = start + kOneMs * (static_cast<long>(max) + 1);
  std::optional<Clock::time_point> last_byte;
  received.resize(static_cast<std::size_t>(max));
  std::size_t got = 0;
  while (got < received.size()) {
    const ssize_t n = ::read(fd, received.data() + got, received.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      last_byte = Clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A failure after some bytes came (the console answered, then its line went) still
    // returns those bytes: they were received, and the next call meets the failure.
    if (n < 0 && errno != EAGAIN) {
      if (got > 0) break;
      impl_->IoFailure(fd, errno, kErrRead);
    }
    // Nothing more waiting (a raw tty without VMIN answers 0 or EAGAIN): wait for the next
    // byte until the gap after the last byte or the read's whole time runs out.
    const auto deadline = last_byte ? std::min(total_deadline, *last_byte + gap) : total_deadline;
    const int revents = PollUntil(fd, POLLIN, deadline, impl_->abort_fd);
    if (revents == kAborted) {
      if (got > 0) break;
      throw PortError(kErrRead, impl_->DevicePath() + ": the port was closed during the read");
    }
    if (revents < 0 || (revents & kGone)) {
      if (got > 0) break;
      impl_->IoFailure(fd, revents < 0 ? errno : 0, kErrRead);
    }
    if (revents == 0) break;
  }
  received.resize(got);
  impl_->bytes_read += got;
  return received;
}

std::size_t SerialPort::DiscardUntilSilent(std::chrono::milliseconds silence,
                                           std::chrono::milliseconds limit) {
  std::lock_guard lock(impl_->mutex);
  const int fd = impl_->fd;
  if (fd < 0) return 0;
  const auto end = Clock::now() + limit;
  auto quiet_until = Clock::now() + silence;
  std::size_t discarded = 0;
  std::uint8_t buffer[256];
  while (Clock::now() < end) {
    const int revents = PollUntil(fd, POLLIN, std::min(quiet_until, end), impl_->abort_fd);
    if (revents <= 0 || (revents & kGone)) break;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    discarded += static_cast<std::size_t>(n);
    quiet_until = Clock::now() + silence;
  }
  impl_->bytes_read += discarded;
  return discarded;
}

}  // namespace gateway
