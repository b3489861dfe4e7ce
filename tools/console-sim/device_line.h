// The console's end of the line on a serial device that exists already: the far end of a socat
// pair, or an adapter wired to the gateway's port. Taken raw for as long as the simulator runs
// and given back with the settings it had.
#pragma once

#include <termios.h>

#include <string>

#include "console-sim/line_error.h"

namespace gateway::console_sim {

class DeviceLine {
 public:
  // Opens `path` for the console: raw 8N1 without flow control, reads never blocking, input
  // that waited from before discarded; `rate` above 0 sets that line rate, 0 leaves the rate as
  // it is. Throws LineError with the reason, leaving the device as it was.
  DeviceLine(const std::string& path, int rate);
  // Gives the device back with the settings it had when opened.
  ~DeviceLine();
  DeviceLine(const DeviceLine&) = delete;
  DeviceLine& operator=(const DeviceLine&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  termios saved_{};
};

}  // namespace gateway::console_sim
