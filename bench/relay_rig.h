// The gateway's core in a benchmark's own process, as the program runs it: the TCP server on
// 127.0.0.1 with its relays and connection cap, the console link to a console simulator on a
// pseudo-terminal, link tests passed, and the supervision tick once a second.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_front_end.h"
#include "gateway/gateway.h"

namespace gateway::bench {

class RelayRig {
 public:
  // Starts `console_sim` (the console simulator's path) on a line in a folder of its own with
  // `simulator_options` added, and connects the core with the console port at list position
  // `baud_position`, recording in `journal` when one is given. Throws std::runtime_error when the
  // simulator makes no line or Connect fails.
  RelayRig(const std::string& console_sim, int baud_position,
           const std::vector<std::string>& simulator_options = {}, JournalSink* journal = nullptr);
  ~RelayRig();
  RelayRig(const RelayRig&) = delete;
  RelayRig& operator=(const RelayRig&) = delete;

  int Port() { return core_->Server().LocalPort(); }
  int Connections() { return core_->Server().ConnectionCount(); }
  // Console failures the relays reported (each one disconnects the gateway).
  int WriteFailures() const;
  Gateway& Core() { return *core_; }

 private:
  TempDir folder_;
  std::unique_ptr<Child> console_;
  TestSettings settings_;
  RecordingObserver observer_;
  JournalSink* journal_;
  QueueDispatcher main_thread_;
  std::unique_ptr<Gateway> core_;
  NoJournal no_journal_;
  std::jthread ticks_;
};

}  // namespace gateway::bench
