// Where the simulator's lines go and its replies come from, one line at a time: a TCP
// connection to the gateway, or the serial line of the reserve channel's modem.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "communicator-sim/reply_outcome.h"

namespace gateway {

class LineChannel {
 public:
  virtual ~LineChannel() = default;

  // Gets ready for the next line within `timeout`: drops bytes that came late for an earlier
  // line and opens the channel again when the far end has let go of it. Returns the reason
  // when it cannot, else the empty text.
  virtual std::string Ensure(std::chrono::milliseconds timeout) = 0;
  // Sends `line` in one piece. False when that fails; the channel is then closed.
  virtual bool Send(std::string_view line) = 0;
  // Takes what has arrived since the send; the outcome once it is known.
  virtual std::optional<ReplyOutcome> Collect() = 0;
  // The outcome once the time-out has passed without one.
  virtual ReplyOutcome Expire() = 0;
  // The bytes received since the last send.
  virtual const std::string& Reply() const = 0;
  // The descriptor to wait on for the reply (POLLIN); -1 while closed.
  virtual int Descriptor() const = 0;
};

}  // namespace gateway
