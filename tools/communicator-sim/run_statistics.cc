/*
 * Counts every recorded outcome in an array indexed by the outcome's enum value, while only ack
 * and poll latencies reach the latency figures.
 */
#include "communicator-sim/run_statistics.h"

#include <numeric>

namespace gateway {

void RunStatistics::Add(ReplyOutcome outcome, double latency_ms) {
  ++counts_[static_cast<std::size_t>(outcome)];
  if (outcome == ReplyOutcome::kAck || outcome == ReplyOutcome::kPoll) answered_.Add(latency_ms);
}

std::size_t RunStatistics::Count(ReplyOutcome outcome) const {
  return counts_[static_cast<std::size_t>(outcome)];
}

std::size_t RunStatistics::Total() const {
  return std::accumulate(counts_.begin(), counts_.end(), std::size_t{0});
}

double RunStatistics::Throughput(double elapsed_seconds) const {
  // Example: six lines over 2 s give 3 lines per second.
  return elapsed_seconds > 0 ? static_cast<double>(Total()) / elapsed_seconds : 0;
}

}  // namespace gateway
