#include "channels/server_stop.h"

#include <exception>
#include <memory>
#include <vector>

namespace gateway {

void ServerStop::Run(const std::function<void()>& pump) {
  if (running_) return;
  running_ = true;
  struct Finished {
    bool& running;
    ~Finished() { running = false; }
  } finished{running_};

  try {
    pump();
    // No lock is held while events run: a connection thread that ends, the listener admitting
    // a connection and a tick counting the list all take it, and none of them may wait for a
    // thread that is busy running window events.
    const std::vector<std::shared_ptr<TcpConnection>> connections = server_.Connections();
    for (const std::shared_ptr<TcpConnection>& connection : connections) {
      pump();
      connection->Close();
    }
    server_.Deactivate();
  } catch (const std::exception&) {
  }
  try {
    server_.Deactivate();
  } catch (const std::exception&) {
  }
}

}  // namespace gateway
