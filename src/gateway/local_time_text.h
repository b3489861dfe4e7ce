// Moments as the log and the status name them.
#pragma once

#include <chrono>
#include <string>

namespace gateway {

// "04:12:07": `moment` in local time.
std::string LocalTimeText(std::chrono::system_clock::time_point moment);

}  // namespace gateway
