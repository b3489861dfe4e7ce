/*
 * Keeps every latency in arrival order and sorts a copy for each median or percentile query, so
 * each such call sorts all recorded values.
 */
#include "communicator-sim/latency_figures.h"

#include <algorithm>

namespace gateway {

void LatencyFigures::Add(double latency_ms) { latencies_ms_.push_back(latency_ms); }

std::vector<double> LatencyFigures::Sorted() const {
  std::vector<double> sorted = latencies_ms_;
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

double LatencyFigures::MedianMs() const {
  const std::vector<double> sorted = Sorted();
  const std::size_t n = sorted.size();
  if (n == 0) return 0;
  // Four values 10, 20, 30, 40 give (20 + 30) / 2 = 25.
  return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

double LatencyFigures::Percentile99Ms() const {
  const std::vector<double> sorted = Sorted();
  if (sorted.empty()) return 0;
  // Nearest rank ceil(0.99 n), counted in whole numbers so that no rounding of 0.99 moves it.
  const std::size_t rank = (sorted.size() * 99 + 99) / 100;
  // With 150 values the rank is (14850 + 99) / 100 = 149, so the 149th smallest is returned.
  return sorted[rank - 1];
}

double LatencyFigures::MaxMs() const {
  return latencies_ms_.empty() ? 0 : *std::max_element(latencies_ms_.begin(), latencies_ms_.end());
}

}  // namespace gateway
