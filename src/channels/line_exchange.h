// One Contact ID receiver line's turn with the console, within a session that holds the link:
// the line is translated into its frame (which counts its object as heard), the frame written
// and the console's reply read; a line with no console event gets the stand-in reply instead.
// The network relay and the DC-09 relay both use it, so that a line is the same to the console
// whichever way it came.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "channels/console_link.h"
#include "frames/console_frame.h"
#include "frames/translate_event.h"
#include "supervision/console_health.h"
#include "supervision/heartbeat.h"

namespace gateway {

// The read made before every exchange of a communicator's message, discarding whatever the
// console sent outside an exchange: at most this many bytes.
inline constexpr int kPreliminaryReadMax = 40;

// What a line's exchange got so far.
struct LineExchange {
  ConsoleFrame frame;  // set before it is written; empty for a line with no console event
  Bytes reply;         // the console's reply, or the stand-in
};

class LineRelay {
 public:
  // Everything is borrowed. `request_write_failure` hands a failed write to the main thread
  // with the failure's text and cause; it must not wait for it.
  LineRelay(CounterReset& heard, const LinkTest& link_test, ConsoleHealth& health,
            std::function<void(const std::string& failure)> request_write_failure);

  // Translates `line` and exchanges its frame over `session`, filling `result` as it goes.
  // Throws ConversionError for a numeric field that is no number (nothing written), and the
  // port's error when the reply cannot be read, also after a failed write, which closes the
  // port within the exchange so that nothing is acknowledged.
  void Exchange(LinkSession& session, std::string_view line, LineExchange& result) const;

 private:
  CounterReset& heard_;
  const LinkTest& link_test_;
  ConsoleHealth& health_;
  const std::function<void(const std::string&)> request_write_failure_;
};

}  // namespace gateway
