/*
 * SystemClock reads the system clock and takes the zone offset from localtime_r. ReceiverTime
 * floors Now to whole seconds and, for local time, adds the offset taken at that same instant.
 */
#include "dc09/clock.h"

#include <ctime>

namespace gateway::dc09 {

std::chrono::system_clock::time_point SystemClock::Now() const {
  return std::chrono::system_clock::now();
}

std::chrono::seconds SystemClock::UtcOffset(std::chrono::system_clock::time_point when) const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // tm_gmtoff is seconds east of UTC. If the conversion fails, the offset is 0 and the time stays
  // UTC.
  if (localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

std::chrono::sys_seconds ReceiverTime(const Clock& clock, bool local) {
  const std::chrono::system_clock::time_point now = clock.Now();
  const auto utc = std::chrono::floor<std::chrono::seconds>(now);
  // With an offset of +3600, 12:00:00 UTC becomes 13:00:00, still held as a sys_seconds value.
  return local ? utc + clock.UtcOffset(now) : utc;
}

}  // namespace gateway::dc09
