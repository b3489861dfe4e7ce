/*
 * Keeps two "since when" moments under one mutex. LinkTest sets or clears the link tests' moment.
 * Frame counts unacknowledged frames in a row and, at the third, dates the frames' moment back to
 * the first of them. Now copies the state out for the main thread; Reset clears the moments and
 * the count.
 */
#include "supervision/console_health.h"

#include <algorithm>

namespace gateway {

std::optional<ConsoleHealth::Clock::time_point> ConsoleHealth::State::SilentSince() const {
  if (!link_tests_failing_since) return frames_failing_since;
  if (!frames_failing_since) return link_tests_failing_since;
  return std::min(*link_tests_failing_since, *frames_failing_since);
}

void ConsoleHealth::LinkTest(bool answered, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  if (answered) {
    state_.link_tests_failing_since.reset();
  } else if (!state_.link_tests_failing_since) {
    state_.link_tests_failing_since = when;
  }
}

void ConsoleHealth::Frame(bool acknowledged, Clock::time_point when) {
  std::lock_guard lock(mutex_);
  if (acknowledged) {
    unacknowledged_ = 0;
    first_unacknowledged_.reset();
    state_.frames_failing_since.reset();
    return;
  }
  // The first frame of a run records its time: failures at seconds 5, 6 and 7 give
  // frames_failing_since 5; a fourth failure changes nothing.
  if (unacknowledged_++ == 0) first_unacknowledged_ = when;
  if (unacknowledged_ >= kUnacknowledgedInARow && !state_.frames_failing_since) {
    state_.frames_failing_since = first_unacknowledged_;
  }
}

void ConsoleHealth::Reset() {
  std::lock_guard lock(mutex_);
  state_ = State();
  unacknowledged_ = 0;
  first_unacknowledged_.reset();
}

ConsoleHealth::State ConsoleHealth::Now() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace gateway
