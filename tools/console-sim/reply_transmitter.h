// How the console's replies leave it: whole at their time, as on a pseudo-terminal, or as a
// UART at a line rate hands them over, one byte a character time, one reply after another.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "frames/bytes.h"

namespace gateway::console_sim {

using LineClock = std::chrono::steady_clock;

// The time `characters` take on a line of `rate` baud, 10 bits a character (start, 8 data,
// stop).
LineClock::duration CharacterTimes(std::size_t characters, int rate);

class ReplyTransmitter {
 public:
  // `rate` 0: no line rate, every reply is written whole once due, independently of the others.
  explicit ReplyTransmitter(int rate);

  // Queues `reply` to begin leaving at `due`. At a line rate it waits for the replies queued
  // before it, whatever their times.
  void Add(LineClock::time_point due, const Bytes& reply);
  bool empty() const { return queue_.empty(); }
  // When the next write falls due; LineClock::time_point::max() when nothing waits.
  LineClock::time_point NextDue() const;
  // The bytes of one write at `now`, taken as written then; nothing when no write is due. At a
  // line rate a write is one byte, and the next falls due a character time after it at the
  // earliest, however late this one was.
  std::optional<Bytes> Take(LineClock::time_point now);

 private:
  struct Pending {
    LineClock::time_point due;
    Bytes bytes;
  };

  const int rate_;
  std::deque<Pending> queue_;  // at a line rate one byte each, in order of leaving
  std::optional<LineClock::time_point> last_write_;
};

}  // namespace gateway::console_sim
