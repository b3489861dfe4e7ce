// A flood of DC-09 NULL messages: a receiver's supervision load at a given rate, each reply
// checked and matched to its message.
#pragma once

#include <netinet/in.h>

#include "communicator-sim/dc09_exchange.h"
#include "communicator-sim/dc09_plan.h"
#include "communicator-sim/sim_runner.h"
#include "dc09/clock.h"
#include "dc09/pad_source.h"

namespace gateway {

// Sends NULLs at `plan.null_flood_rate` a second for `load.duration` over `load.connections`
// links to `receiver` (TCP connections, opened first one a millisecond, or UDP sockets), from
// `plan.account_count` accounts in turn, each account counting its own sequence. No message
// waits for its reply: the loop sends what is due, then takes the replies that arrived, without
// blocking (epoll), matching each to its message by the account and sequence it echoes (a NAK,
// which echoes neither, to the oldest message waiting on its link) and checking it
// (CheckReply). A message without a reply within `load.timeout` is silent; a connection the
// receiver closes is not opened again, its waiting messages closed. Waits for the last replies
// before it returns.
Dc09Result RunNullFlood(const sockaddr_in& receiver, const Dc09Plan& plan, const LoadPlan& load,
                        const dc09::Clock& clock, dc09::PadSource& pad);

}  // namespace gateway
