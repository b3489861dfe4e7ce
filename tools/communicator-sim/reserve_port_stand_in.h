// For tests: the gateway's reserve port on the master side of a pseudo-terminal pair, the
// simulator holding the slave as the modem does. Each 21-character line is answered by the
// account it carries:
//   0001  the acknowledgement 0x06
//   0002  nothing
//   0003  0x06 after 300 ms, later than the tests wait for it
//   0005  0x15
//   0006  no answer: the line hangs up (the master is closed) and the stand-in ends
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pty_pair.h"

namespace gateway {

class ReservePortStandIn {
 public:
  // Starts answering on `pair`'s master side; `pair` must outlive the stand-in.
  explicit ReservePortStandIn(PtyPair& pair);
  // Stops and waits for the answering thread.
  ~ReservePortStandIn();
  ReservePortStandIn(const ReservePortStandIn&) = delete;
  ReservePortStandIn& operator=(const ReservePortStandIn&) = delete;

  // The lines received so far, in order.
  std::vector<std::string> Lines() const;

 private:
  void Serve();

  PtyPair& pair_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A receiver line from `account` (4 digits) with a burglary alarm in zone 5.
std::string LineFrom(const std::string& account);

}  // namespace gateway
