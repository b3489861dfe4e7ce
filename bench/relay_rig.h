// The gateway's network side in a benchmark's own process, wired as the program wires it: the
// TCP server on 127.0.0.1, the network relay with its connection cap, the console link to a
// console simulator on a pseudo-terminal, the shared state with link tests passed, and the
// supervision tick's refresh of ConnectionCount once a second.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "channels/console_link.h"
#include "channels/network_relay.h"
#include "channels/poll_request.h"
#include "channels/tcp_server.h"
#include "fixtures/temp_dir.h"
#include "supervision/gateway_state.h"
#include "supervision/object_table.h"

namespace gateway::bench {

class RelayRig {
 public:
  // Starts `console_sim` (the console simulator's path) on a line in a folder of its own with
  // `simulator_options` added, and the relay with the console port at list position
  // `baud_position`. Throws std::runtime_error when the simulator makes no line.
  RelayRig(const std::string& console_sim, int baud_position,
           const std::vector<std::string>& simulator_options = {});
  ~RelayRig();
  RelayRig(const RelayRig&) = delete;
  RelayRig& operator=(const RelayRig&) = delete;

  int Port() const { return server_.LocalPort(); }
  int Connections() { return server_.ConnectionCount(); }
  int WriteFailures() const { return write_failures_; }

 private:
  void RefreshCount(std::stop_token stop);

  TempDir folder_;
  std::unique_ptr<Child> console_;
  GatewayState state_;
  ObjectTable objects_;
  PollRequest poll_;
  ConsoleLink link_;
  std::atomic<int> write_failures_{0};
  NetworkRelay relay_;
  TcpServer server_;
  std::jthread refresher_;
};

}  // namespace gateway::bench
