// The latency figures of the answered messages of a run: median, 99th percentile and maximum.
#pragma once

#include <cstddef>
#include <vector>

namespace gateway {

class LatencyFigures {
 public:
  // Records one answered message's milliseconds from its send until its reply.
  void Add(double latency_ms);

  std::size_t Count() const { return latencies_ms_.size(); }
  // The middle latency, or the mean of the two middle ones; 0 without any.
  double MedianMs() const;
  // The smallest latency that at least 99% of them do not exceed (nearest rank); 0 without any.
  double Percentile99Ms() const;
  double MaxMs() const;

 private:
  std::vector<double> Sorted() const;

  std::vector<double> latencies_ms_;
};

}  // namespace gateway
