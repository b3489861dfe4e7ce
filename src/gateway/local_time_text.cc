/*
 * Formats a system-clock moment as zero-padded 24-hour local time through localtime_r and strftime
 * into a small fixed buffer.
 */
#include "gateway/local_time_text.h"

#include <ctime>

namespace gateway {

std::string LocalTimeText(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace gateway
