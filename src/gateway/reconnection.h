// How an unattended gateway comes back by itself: after a failed Connect or a console failure
// it tries Connect again every 5 s until it succeeds, and says so in few lines: the first
// failure, then one line a minute while it lasts, and one line when it is back.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace gateway {

class Reconnection {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRetryEvery{5};
  static constexpr std::chrono::seconds kReportEvery{60};

  // Connect failed, or the console failed, at `now` for `reason`. Returns the line to log, if
  // one is due: the first failure of a run, then one a minute.
  std::optional<std::string> Failed(Clock::time_point now, const std::string& reason);
  // Connect succeeded at `now`. Returns the line to log when it ends a run of failures.
  std::optional<std::string> Succeeded(Clock::time_point now);
  // Whether the gateway is between a failure and the Connect that ends it.
  bool Failing() const { return since_.has_value(); }

 private:
  std::optional<Clock::time_point> since_;
  Clock::time_point reported_{};
  int attempts_ = 0;
};

}  // namespace gateway
