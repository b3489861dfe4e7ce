/*
 * Turns each failed or successful Connect into at most one log line, keeping the start of the
 * current run of failures, when its last line was logged and how many attempts it has taken.
 */
#include "gateway/reconnection.h"

namespace gateway {
namespace {

long Seconds(Reconnection::Clock::duration span) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
}

}  // namespace

std::optional<std::string> Reconnection::Failed(Clock::time_point now, const std::string& reason) {
  ++attempts_;
  if (!since_) {
    since_ = now;
    reported_ = now;
    return "not connected: " + reason + "; trying again every " +
           std::to_string(kRetryEvery.count()) + " s";
  }
  // Within a run a line is due only once 60 s have passed since the last logged one, so failures 5
  // to 55 s after the first stay silent.
  if (now - reported_ < kReportEvery) return std::nullopt;
  reported_ = now;
  return "still not connected after " + std::to_string(Seconds(now - *since_)) + " s (" +
         std::to_string(attempts_) + " attempts): " + reason;
}

std::optional<std::string> Reconnection::Succeeded(Clock::time_point now) {
  if (!since_) return std::nullopt;
  const std::string line = "connected again after " + std::to_string(Seconds(now - *since_)) +
                           " s (" + std::to_string(attempts_) + " failed attempts)";
  // Clearing both ends the run, so the next Failed logs a fresh first line and counts from one.
  since_.reset();
  attempts_ = 0;
  return line;
}

}  // namespace gateway
