// A DC-09 run that sends its messages one after another on one link, as a panel does.
#pragma once

#include <netinet/in.h>

#include <functional>

#include "communicator-sim/dc09_exchange.h"
#include "communicator-sim/dc09_plan.h"
#include "dc09/clock.h"
#include "dc09/pad_source.h"

namespace gateway {

// Sends the plan's messages (SequenceMessages) to `receiver` over TCP or UDP, each once the
// previous one's verdict is known and `plan.interval` has passed, each frame built at its send
// (timestamps from `clock`, pad bytes from `pad`). A TCP connection carries every message and
// is opened again when the receiver closed it. Replies that come after their message's time-out
// are dropped before the next send and counted as late. `report` gets each exchange as it ends.
Dc09Result RunDc09Sequence(const sockaddr_in& receiver, const Dc09Plan& plan,
                           const dc09::Clock& clock, dc09::PadSource& pad,
                           const std::function<void(const Dc09Exchange&)>& report);

}  // namespace gateway
