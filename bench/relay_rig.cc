#include "relay_rig.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace gateway::bench {

RelayRig::RelayRig(const std::string& console_sim, int baud_position,
                   const std::vector<std::string>& simulator_options)
    : link_(folder_.path().string() + "/"),
      relay_(state_, objects_, link_, poll_, [this] { ++write_failures_; }),
      server_(TcpHandlers{
          [this](TcpConnection&) { CapConnections(server_, state_.ConnectionCount.load()); },
          [this](TcpConnection& connection) { relay_.Execute(connection); },
          nullptr,
      }) {
  std::vector<std::string> simulator = {console_sim, "--link", (folder_ / "ttyV0").string(),
                                        "--format", "tsv"};
  simulator.insert(simulator.end(), simulator_options.begin(), simulator_options.end());
  console_ = std::make_unique<Child>(simulator, false);
  if (!WaitFor([&] { return std::filesystem::exists(folder_ / "ttyV0"); },
               std::chrono::seconds(5))) {
    throw std::runtime_error("the console simulator made no line");
  }
  objects_.Load(":1234            03C\n:0427            03C\n:0001            03C\n", [] {});
  // A gateway whose link tests pass: messages without a console event are acknowledged too.
  state_.LinkTestPassed = -1;
  link_.SetPortName("ttyV0");
  link_.SetBaudRate(baud_position);
  link_.Open();
  server_.SetBinding("127.0.0.1", 0);
  server_.Activate();
  refresher_ = std::jthread([this](std::stop_token stop) { RefreshCount(stop); });
}

RelayRig::~RelayRig() {
  refresher_.request_stop();
  try {
    server_.Deactivate();
  } catch (const NetworkError&) {
    // Connection threads still running end by themselves.
  }
}

void RelayRig::RefreshCount(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any tick;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    tick.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
    if (!stop.stop_requested()) state_.ConnectionCount = server_.ConnectionCount();
  }
}

}  // namespace gateway::bench
