/*
 * Keeps a 60-slot ring, one slot per second modulo 60, under one mutex: Add reuses a slot holding
 * an older second, and Total sums the slots whose second lies in the last 60.
 */
#include "channels/last_minute_count.h"

namespace gateway {
namespace {

std::int64_t SecondOf(LastMinuteCount::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

}  // namespace

void LastMinuteCount::Add(Clock::time_point now) {
  const std::int64_t second = SecondOf(now);
  const auto bucket = static_cast<std::size_t>(second % kSeconds);
  std::lock_guard lock(mutex_);
  if (seconds_[bucket] != second) {
    seconds_[bucket] = second;
    counts_[bucket] = 0;
  }
  ++counts_[bucket];
}

int LastMinuteCount::Total(Clock::time_point now) const {
  const std::int64_t second = SecondOf(now);
  int total = 0;
  std::lock_guard lock(mutex_);
  for (int i = 0; i < kSeconds; ++i) {
    // A slot stamped 1000 counts at second 1059 (difference 59) but not at 1060 (difference 60);
    // slots stamped after `now` are skipped.
    if (second - seconds_[i] < kSeconds && seconds_[i] <= second) total += counts_[i];
  }
  return total;
}

}  // namespace gateway
