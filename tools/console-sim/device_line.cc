#include "console-sim/device_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "channels/arbitrary_baud_rate.h"

namespace gateway::console_sim {

DeviceLine::DeviceLine(const std::string& path, int rate) : path_(path) {
  // Without O_NONBLOCK the open of a real port would wait for a carrier that a console cable
  // may never raise.
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == EBUSY) throw LineError(path + " is in use by another program");
    throw LineError("cannot open " + path + ": " + std::strerror(errno));
  }
  bool settings_changed = false;
  const auto fail = [&](const std::string& reason) {
    if (settings_changed) tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
    throw LineError(reason);
  };
  if (!isatty(fd_)) fail(path + " is no serial device");
  // The same advisory lock the gateway takes on its ports: two consoles on one line, or the
  // simulator on the gateway's own end, are refused instead of stealing each other's bytes.
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    fail(errno == EWOULDBLOCK ? path + " is in use by another program"
                              : "cannot lock " + path + ": " + std::strerror(errno));
  }
  if (tcgetattr(fd_, &saved_) != 0) {
    fail("cannot read the settings of " + path + ": " + std::strerror(errno));
  }
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_iflag &= ~(IXON | IXOFF | IXANY);
  // One byte satisfies a read, so an empty line answers EAGAIN and a hung-up one 0 or EIO.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  settings_changed = true;
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    fail("cannot set up " + path + ": " + std::strerror(errno));
  }
  // Through termios2 every rate is set the same way, also those without a B constant; a plain
  // number given to cfsetspeed would be taken for a constant where the two coincide.
  if (rate > 0 && !SetArbitraryBaudRate(fd_, rate)) {
    fail("cannot set " + path + " to " + std::to_string(rate) + " baud: " + std::strerror(errno));
  }
  // Frames the gateway wrote while no console listened are not this console's to answer.
  tcflush(fd_, TCIFLUSH);
}

DeviceLine::~DeviceLine() {
  tcsetattr(fd_, TCSADRAIN, &saved_);
  close(fd_);
}

}  // namespace gateway::console_sim
