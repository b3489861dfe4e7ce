/*
 * Applies a HeartbeatInterval's action to a QTimer. Restarting with start() also resets a running
 * timer's countdown to the new interval.
 */
#include "shell/link_test_timer.h"

namespace gateway {

void FollowInterval(QTimer& timer, const HeartbeatInterval& interval) {
  switch (interval.action) {
    case HeartbeatInterval::Action::kRestart:
      timer.start(interval.interval_ms);
      break;
    case HeartbeatInterval::Action::kStop:
      timer.stop();
      break;
    case HeartbeatInterval::Action::kKeep:
      break;
  }
}

}  // namespace gateway
