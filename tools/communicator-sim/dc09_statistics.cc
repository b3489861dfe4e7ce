/*
 * Accumulates a run's figures one exchange at a time. Add indexes the verdict counters by the
 * enum's value, counts verdicts that missed the expectation and files each message under its kind.
 * Total and Throughput are derived from the counters.
 */
#include "communicator-sim/dc09_statistics.h"

#include <algorithm>
#include <numeric>

namespace gateway {

void Dc09Statistics::Add(std::string_view id, Dc09Verdict verdict, bool as_expected,
                         double latency_ms) {
  ++counts_[static_cast<std::size_t>(verdict)];
  if (!as_expected) ++unexpected_;
  auto kind = std::find_if(kinds_.begin(), kinds_.end(), [&](const Kind& k) { return k.id == id; });
  // An unseen ID is appended, which keeps the kinds in first-seen order.
  if (kind == kinds_.end()) kind = kinds_.insert(kinds_.end(), Kind{std::string(id), 0, {}});
  ++kind->sent;
  if (verdict == Dc09Verdict::kAck || verdict == Dc09Verdict::kNak ||
      verdict == Dc09Verdict::kDuh) {
    answered_.Add(latency_ms);
    kind->answered.Add(latency_ms);
  }
}

std::size_t Dc09Statistics::Count(Dc09Verdict verdict) const {
  return counts_[static_cast<std::size_t>(verdict)];
}

std::size_t Dc09Statistics::Total() const {
  return std::accumulate(counts_.begin(), counts_.end(), std::size_t{0});
}

double Dc09Statistics::Throughput(double elapsed_seconds) const {
  // Elapsed time of 0 gives 0 rather than a division by zero.
  return elapsed_seconds > 0 ? static_cast<double>(Total()) / elapsed_seconds : 0;
}

}  // namespace gateway
