// Counts and latency figures of a DC-09 run: by verdict, by kind of message, and how many
// messages did not get what the run expected.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "communicator-sim/dc09_verdict.h"
#include "communicator-sim/latency_figures.h"

namespace gateway {

class Dc09Statistics {
 public:
  // The figures of one kind of message (its ID, as NULL or ADM-CID).
  struct Kind {
    std::string id;
    std::size_t sent = 0;
    LatencyFigures answered;
  };

  // Records a message of kind `id`, its verdict, whether that was what the run expected, and the
  // milliseconds from its send until the verdict was known.
  void Add(std::string_view id, Dc09Verdict verdict, bool as_expected, double latency_ms);
  // Records a reply that came when no message waited for it (after its message's time-out).
  void AddLate() { ++late_; }

  std::size_t Count(Dc09Verdict verdict) const;
  std::size_t Total() const;
  std::size_t Unexpected() const { return unexpected_; }
  std::size_t Late() const { return late_; }
  // Messages answered with a reply that passed the checks (ack, nak, duh) and their latencies.
  const LatencyFigures& Answered() const { return answered_; }
  // Each kind in the order it was first recorded.
  const std::vector<Kind>& Kinds() const { return kinds_; }
  // Messages recorded per second of `elapsed_seconds`; 0 when no time has passed.
  double Throughput(double elapsed_seconds) const;

 private:
  std::array<std::size_t, std::size(kAllDc09Verdicts)> counts_{};
  std::size_t unexpected_ = 0;
  std::size_t late_ = 0;
  LatencyFigures answered_;
  std::vector<Kind> kinds_;
};

}  // namespace gateway
