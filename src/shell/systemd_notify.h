// What the service tells systemd: that it is ready, how it is, and that its main thread still
// runs. Without NOTIFY_SOCKET (not started by systemd) nothing is sent.
#pragma once

#include <string>

namespace gateway {

// Sends `state` ("READY=1", "STATUS=connected, 3 connections", "WATCHDOG=1").
void NotifySystemd(const std::string& state);

}  // namespace gateway
