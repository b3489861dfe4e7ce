#include "relay_rig.h"

#include <algorithm>
#include <stdexcept>

namespace gateway::bench {

RelayRig::RelayRig(const std::string& console_sim, int baud_position,
                   const std::vector<std::string>& simulator_options, JournalSink* journal)
    : journal_(journal) {
  std::vector<std::string> simulator = {console_sim, "--link", (folder_ / "ttyV0").string(),
                                        "--format", "tsv"};
  simulator.insert(simulator.end(), simulator_options.begin(), simulator_options.end());
  console_ = std::make_unique<Child>(simulator, false);
  if (!WaitFor([&] { return std::filesystem::exists(folder_ / "ttyV0"); },
               std::chrono::seconds(5))) {
    throw std::runtime_error("the console simulator made no line");
  }
  settings_.console_port = "ttyV0";
  settings_.baud_position = baud_position;
  core_ =
      std::make_unique<Gateway>(settings_, observer_, main_thread_,
                                journal_ ? *journal_ : no_journal_, folder_.path().string() + "/");
  core_->Objects().Load(":1234            03C\n:0427            03C\n:0001            03C\n");
  core_->Connect();
  // A gateway whose link tests pass: messages without a console event are acknowledged too.
  // One test, then no more, so that they do not come between the relays measured.
  core_->RunLinkTest();
  if (!main_thread_.RunUntil([&] { return core_->LinkTests().Passed(); },
                             std::chrono::seconds(5))) {
    throw std::runtime_error("the console simulator did not answer the link test");
  }
  settings_.link_tests_on = false;
  // The supervision tick's refresh of the count the connection cap works from; nothing is due
  // within a run.
  ticks_ = std::jthread([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      main_thread_.RunFor(std::chrono::seconds(1));
      core_->SupervisionTick();
    }
  });
}

RelayRig::~RelayRig() {
  ticks_.request_stop();
  ticks_.join();
  core_->CloseEverything();
}

int RelayRig::WriteFailures() const {
  return static_cast<int>(
      std::count(observer_.events.begin(), observer_.events.end(), "console failed"));
}

}  // namespace gateway::bench
