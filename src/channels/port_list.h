// The machine's serial ports as the operator picks them: device-backed ttys and the links in
// the device folder that lead to pseudo-terminals (virtual ports).
#pragma once

#include <string>
#include <vector>

namespace gateway {

struct PortListRoots {
  std::string sys_class_tty = "/sys/class/tty";
  std::string dev = "/dev";
};

// Port names sorted as text without regard to case ("ttyS10" before "ttyS2"). Throws
// PortError(kErrPortList) when the folders cannot be read.
std::vector<std::string> ListSerialPorts(const PortListRoots& roots = {});

// Whether the port called `name` is there: one of `ports` (a list as above), or a path such as
// the stable name /dev/serial/by-id/usb-...-port0 that udev gives an adapter, leading to a
// character device. An empty name is no port.
bool PortPresent(const std::vector<std::string>& ports, const std::string& name);

}  // namespace gateway
