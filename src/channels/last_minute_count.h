// How many things happened in the last minute (messages, NULLs), counted in one-second buckets
// so that a count costs the same at any rate. Safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace gateway {

class LastMinuteCount {
 public:
  using Clock = std::chrono::steady_clock;

  // One more at `now`.
  void Add(Clock::time_point now = Clock::now());
  // How many were added in the 60 seconds up to `now` (the current second included).
  int Total(Clock::time_point now = Clock::now()) const;

 private:
  static constexpr int kSeconds = 60;

  mutable std::mutex mutex_;
  // Bucket i counts the second seconds_[i], for the seconds whose number modulo 60 is i.
  std::array<int, kSeconds> counts_{};
  std::array<std::int64_t, kSeconds> seconds_{};
};

}  // namespace gateway
