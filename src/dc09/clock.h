// The receiver's clock, behind an interface so that tests fix the time that timestamps are
// checked against and that replies carry.
#pragma once

#include <chrono>

namespace gateway::dc09 {

class Clock {
 public:
  virtual ~Clock() = default;
  // The time now.
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Local time minus UTC at `when` (for panels that send local time).
  virtual std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point when) const = 0;
};

// The machine's clock and time zone.
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override;
  std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point when) const override;
};

// The calendar time of `clock` now to the second, in UTC or, with `local`, in local time.
std::chrono::sys_seconds ReceiverTime(const Clock& clock, bool local);

}  // namespace gateway::dc09
