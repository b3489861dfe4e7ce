// One DC-09 message sent and what came of it, and the figures of a whole run.
#pragma once

#include <cstddef>
#include <string>

#include "communicator-sim/dc09_statistics.h"
#include "communicator-sim/dc09_verdict.h"

namespace gateway {

struct Dc09Exchange {
  std::size_t index = 0;  // 1 for the first message of the run
  std::string id;         // the message's ID, as NULL or ADM-CID
  std::string frame;      // as sent, LF to CR
  std::string reply;      // the reply's bytes (a frame, or junk); empty when none came
  Dc09Verdict verdict = Dc09Verdict::kError;
  Dc09Expectation expected = Dc09Expectation::kAck;
  double latency_ms = 0;  // from the send until the verdict was known
  std::string detail;     // why, for bad, silent, closed and error; the timestamp of a NAK or *ACK
};

struct Dc09Result {
  Dc09Statistics statistics;
  Dc09Expectation expected = Dc09Expectation::kAck;  // what every message was to get
  double elapsed_seconds = 0;                        // from the first send until the last verdict
  double sending_seconds = 0;                        // a flood's time of sending; 0 for other runs
  // A run without a line per message (flood, load): what came of the first message that did
  // not get the expected reply, and why; empty when every one did.
  std::string first_unexpected;
};

}  // namespace gateway
