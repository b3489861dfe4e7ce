// When the bytes handed to the frame reader came in, so that a frame can be dated by its first
// byte once the reader gives it out, however the reads cut the stream.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace gateway::console_sim {

class ByteArrivals {
 public:
  using Clock = std::chrono::steady_clock;

  // Records `count` bytes read at `when`, following those recorded before.
  void Add(std::size_t count, Clock::time_point when);
  // When the first of the next `count` recorded bytes came; forgets them. The reader gives its
  // bytes out in the order they were fed, so its chunks are taken here in turn. With nothing
  // recorded: Clock::time_point{}.
  Clock::time_point Take(std::size_t count);

 private:
  struct Stretch {
    std::size_t count;
    Clock::time_point when;
  };
  std::deque<Stretch> stretches_;
};

}  // namespace gateway::console_sim
