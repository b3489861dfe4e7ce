#include "channels/reserve_relay.h"

#include <memory>
#include <stdexcept>
#include <utility>

#include "channels/port_error.h"
#include "channels/stoppable_pause.h"
#include "frames/conversion_error.h"
#include "frames/receiver_message.h"
#include "journal/pending_record.h"

namespace gateway {

ReserveRelay::ReserveRelay(SerialPort& reserve_port, ConsoleExchange& console, CounterReset& heard,
                           const LinkTest& link_test, ConsoleHealth& health, JournalSink& journal,
                           ReserveRelayHooks hooks)
    : reserve_port_(reserve_port),
      console_(console),
      heard_(heard),
      link_test_(link_test),
      health_(health),
      journal_(journal),
      hooks_(std::move(hooks)) {
  if (!hooks_.log_received || !hooks_.console_write_failure) {
    throw std::invalid_argument("ReserveRelay needs every hook");
  }
}

void ReserveRelay::OnReceive(std::stop_token stop) {
  // The watcher raises this port's next event only when this one has ended, so the rest of a
  // message that is still arriving waits in the input buffer for the read.
  if (!PauseUnlessStopped(kReadDelay, stop)) return;
  Bytes received;
  try {
    received = reserve_port_.Read(kReadMax);
  } catch (const PortError&) {
    return;
  }
  hooks_.log_received(received);
  // Whatever becomes of the read, the journal hears of it; each step first sets the outcome
  // that holds should it fail.
  PendingRecord record(journal_, Channel::kReserve);
  record->peer = reserve_port_.PortName();
  record->received = received;
  record->outcome = Outcome::kRejected;
  // Another event's read took the bytes first: no message, and the statistics count none.
  if (received.empty()) record->detail = "nothing to read";

  const std::string message = TextOf(received);
  if (!IsAcceptableMessage(message)) return;
  record->account = std::string(AccountOf(message));
  record->code = message.substr(11, 4);

  ConsoleFrame frame;
  record->outcome = Outcome::kConversionError;
  try {
    frame = TranslateEvent(message, heard_);
  } catch (const ConversionError&) {
    return;
  }
  record->outcome = Outcome::kNotAcknowledged;
  Bytes reply;
  if (CarriesEvent(frame)) {
    record->frame = frame;
    reply = Relay(frame, stop, *record);
    record->reply = reply;
  } else {
    reply = StandInReply(link_test_.Passed());
  }
  if (!IsAcknowledgement(reply)) return;
  try {
    reserve_port_.Write({&kAcknowledgement, 1});
    record->outcome =
        record->frame.empty() ? Outcome::kUntranslatedAcknowledged : Outcome::kAcknowledged;
  } catch (const PortError&) {
    // The modem gets nothing; its next message raises an event as usual.
    record->detail = "the acknowledgement could not be written to the modem";
  }
}

Bytes ReserveRelay::Relay(const Bytes& frame, std::stop_token stop, EventRecord& record) {
  std::unique_ptr<ConsoleSession> session = console_.BeginExchange(stop);
  if (!session) {
    record.detail = "the gateway stopped";
    return {};
  }
  try {
    WriteFrame(*session, frame);
  } catch (const std::exception& failure) {
    // The reply read would fail on a port that failed, so there is nothing to wait for.
    if (session->ClosedOnPurpose()) {
      record.detail = "the console port was closed";
      return {};
    }
    record.outcome = Outcome::kConsoleFailure;
    hooks_.console_write_failure(TextWithCause(failure));
    return {};
  }
  try {
    Bytes reply = session->Read(kReplyMax);
    health_.Frame(IsAcknowledgement(reply));
    return reply;
  } catch (const std::exception&) {
    if (session->ClosedOnPurpose()) {
      record.detail = "the console port was closed";
    } else {
      record.outcome = Outcome::kConsoleFailure;
    }
    return {};
  }
}

}  // namespace gateway
