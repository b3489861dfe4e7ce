// The link-test timer of either front end follows the period read at each of its ticks.
#pragma once

#include <QTimer>

#include "supervision/heartbeat.h"

namespace gateway {

// Restarts `timer` at the new interval, stops it, or leaves it running as it is.
void FollowInterval(QTimer& timer, const HeartbeatInterval& interval);

}  // namespace gateway
