// Cutting every network connection and stopping the server, as Disconnect and the close do.
#pragma once

#include <functional>

#include "channels/tcp_server.h"

namespace gateway {

// Runs on the main thread, which lets window events run while it works; those events may start
// another stop (a second click, a console failure handled meanwhile).
class ServerStop {
 public:
  explicit ServerStop(TcpServer& server) : server_(server) {}

  // Runs `pump`; takes the live connections out of the list (the list's lock is held only for
  // that) and closes them one by one, running `pump` before each; then deactivates the server,
  // and deactivates it once more. A failure (the deactivation's time-out included) skips the rest
  // of the first part and is swallowed, as is a failure of the second deactivation: this always
  // returns normally. A stop started from `pump` while one runs returns at once: the work is
  // under way.
  void Run(const std::function<void()>& pump);

 private:
  TcpServer& server_;
  bool running_ = false;
};

}  // namespace gateway
