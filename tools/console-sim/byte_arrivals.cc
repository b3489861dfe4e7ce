/*
 * Keeps each read's size and time as a queue of stretches and dates each chunk taken off the front
 * by its first byte.
 */
#include "console-sim/byte_arrivals.h"

#include <algorithm>

namespace gateway::console_sim {

void ByteArrivals::Add(std::size_t count, Clock::time_point when) {
  // Empty reads are dropped, so no stretch of zero bytes is queued.
  if (count > 0) stretches_.push_back({count, when});
}

ByteArrivals::Clock::time_point ByteArrivals::Take(std::size_t count) {
  if (stretches_.empty()) return {};
  // After reads of 3 and 5 bytes, taking 2 then 4 dates both by the first read.
  const Clock::time_point first = stretches_.front().when;
  while (count > 0 && !stretches_.empty()) {
    Stretch& front = stretches_.front();
    const std::size_t used = std::min(count, front.count);
    front.count -= used;
    count -= used;
    if (front.count == 0) stretches_.pop_front();
  }
  return first;
}

}  // namespace gateway::console_sim
