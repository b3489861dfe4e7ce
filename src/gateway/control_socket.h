// The control socket: a Unix stream socket on which `zorvan-ctl` asks the running gateway how
// it is and gives it orders. One request line a connection and one answer, after which the
// gateway ends the connection. The socket's own threads read and bound the requests (256 bytes
// at most, 1 s of silence ends a client, a handful of clients at once, the rest answered "error:
// busy" at once);
// the answer is made on the main thread through the event dispatcher, so nothing a client does
// holds up the relays or the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "channels/event_dispatcher.h"

namespace gateway {

class ControlSocket {
 public:
  static constexpr std::size_t kRequestLimit = 256;
  // A request is one short line that a client sends as it connects: one that stays silent this
  // long is ended, so that a few silent clients hold the places for a moment only.
  static constexpr std::chrono::seconds kIdleLimit{1};
  static constexpr int kClientLimit = 8;
  // How long a client waits for the main thread's answer before it is told the gateway is busy.
  static constexpr std::chrono::seconds kAnswerLimit{10};

  using Answer = std::function<std::string(const std::string& request)>;

  // Listens at `path` with mode 0660, making its folder (mode 0750) when it is missing; a socket
  // left there by a gateway that no longer runs is replaced. `answer` runs on the main thread
  // for each request line (without its line end). Throws std::runtime_error with the reason when
  // it cannot listen, also when another gateway answers at `path`.
  ControlSocket(std::string path, EventDispatcher& main_thread, Answer answer);
  // Stops listening, ends the clients and removes the socket.
  ~ControlSocket();
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;

  const std::string& Path() const { return path_; }

 private:
  struct Shared;
  static void Listen(std::shared_ptr<Shared> shared);
  static void Serve(std::shared_ptr<Shared> shared, int client);

  std::string path_;
  std::shared_ptr<Shared> shared_;
  std::thread listener_;
};

// Where a gateway called `program_name` listens by default: `$RUNTIME_DIRECTORY/control` when
// the service manager gives a runtime directory, else `$XDG_RUNTIME_DIR/<program name>/control`,
// else `/tmp/<program name>-<user id>/control`.
std::string DefaultControlPath(const std::string& program_name);

}  // namespace gateway
