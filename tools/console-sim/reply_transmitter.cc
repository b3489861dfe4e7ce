#include "console-sim/reply_transmitter.h"

#include <algorithm>

namespace gateway::console_sim {

LineClock::duration CharacterTimes(std::size_t characters, int rate) {
  // In whole nanoseconds, counted without floating point so that equal inputs give equal times.
  const long long bits = static_cast<long long>(characters) * 10;
  return std::chrono::duration_cast<LineClock::duration>(
      std::chrono::nanoseconds(bits * 1'000'000'000LL / rate));
}

ReplyTransmitter::ReplyTransmitter(int rate) : rate_(rate) {}

void ReplyTransmitter::Add(LineClock::time_point due, const Bytes& reply) {
  if (reply.empty()) return;
  if (rate_ <= 0) {
    // After those due at the same time, so that equal times keep the order of the frames.
    const auto at = std::upper_bound(queue_.begin(), queue_.end(), due,
                                     [](auto time, const Pending& p) { return time < p.due; });
    queue_.insert(at, Pending{due, reply});
    return;
  }
  const LineClock::duration character = CharacterTimes(1, rate_);
  for (std::size_t i = 0; i < reply.size(); ++i) {
    queue_.push_back(Pending{due + character * static_cast<long>(i), Bytes{reply[i]}});
  }
}

LineClock::time_point ReplyTransmitter::NextDue() const {
  if (queue_.empty()) return LineClock::time_point::max();
  LineClock::time_point due = queue_.front().due;
  if (rate_ > 0 && last_write_) due = std::max(due, *last_write_ + CharacterTimes(1, rate_));
  return due;
}

std::optional<Bytes> ReplyTransmitter::Take(LineClock::time_point now) {
  if (queue_.empty() || NextDue() > now) return std::nullopt;
  Bytes bytes = std::move(queue_.front().bytes);
  queue_.pop_front();
  last_write_ = now;
  return bytes;
}

}  // namespace gateway::console_sim
