#include "channels/line_exchange.h"

#include <exception>
#include <utility>

#include "channels/port_error.h"
#include "frames/receiver_message.h"
#include "supervision/console_exchange.h"

namespace gateway {
namespace {

constexpr int kReplyReadMax = 100;

}  // namespace

LineRelay::LineRelay(CounterReset& heard, const LinkTest& link_test, ConsoleHealth& health,
                     std::function<void(const std::string&)> request_write_failure)
    : heard_(heard),
      link_test_(link_test),
      health_(health),
      request_write_failure_(std::move(request_write_failure)) {}

void LineRelay::Exchange(LinkSession& session, std::string_view line, LineExchange& result) const {
  const ConsoleFrame frame = TranslateEvent(line, heard_);
  if (!CarriesEvent(frame)) {
    result.reply = StandInReply(link_test_.Passed());
    return;
  }
  result.frame = frame;
  try {
    WriteFrame(session, frame);
  } catch (const std::exception& failure) {
    if (session.ClosedOnPurpose()) throw;
    // Closed here, within the exchange, so that the reply read below fails and nothing is
    // acknowledged; the rest of the handling belongs to the main thread.
    session.ClosePort();
    request_write_failure_(TextWithCause(failure));
  }
  result.reply = session.Read(kReplyReadMax);
  health_.Frame(IsAcknowledgement(result.reply));
}

}  // namespace gateway
