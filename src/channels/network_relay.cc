#include "channels/network_relay.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "channels/port_error.h"
#include "frames/bytes.h"
#include "frames/receiver_message.h"
#include "journal/pending_record.h"
#include "supervision/console_exchange.h"

namespace gateway {

namespace {

// Discarded before every buffer: whatever the console sent outside an exchange.
constexpr int kPreliminaryReadMax = 40;
constexpr int kReplyReadMax = 100;
// A buffer that is no message (most often the empty read of a connection its communicator has
// closed) has nobody waiting for an answer. It asks for the console link only after this
// pause, so that messages that come within it (the next communicators in a row, one that
// reconnects) do not wait behind its preliminary read of 41 ms: a message following a closed
// connection is answered at the floor, and the closing reads are made in the link's next gap.
constexpr auto kNotAMessagePause = std::chrono::milliseconds(500);

// Waits `pause`; false when `stop` is requested first.
bool Pause(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  return !never_notified.wait_for(lock, stop, pause, [] { return false; }) &&
         !stop.stop_requested();
}

}  // namespace

NetworkRelay::NetworkRelay(GatewayState& state, CounterReset& heard, ConsoleLink& console,
                           PollRequest& poll, JournalSink& journal,
                           std::function<void(const std::string&)> request_write_failure)
    : state_(state),
      heard_(heard),
      console_(console),
      poll_(poll),
      journal_(journal),
      request_write_failure_(std::move(request_write_failure)) {}

void NetworkRelay::Execute(TcpConnection& connection) {
  const std::stop_token stop = connection.StopToken();
  if (stop.stop_requested() || !connection.Connected()) {
    state_.NetworkExchangeActive = 0;
    return;
  }
  if (state_.SupervisionExchangeActive.Get() == 1) {
    // The buffer waits in the network stack; the next turn starts over once the flag is clear.
    state_.SupervisionExchangeActive.WaitUntilClear(stop);
    return;
  }
  try {
    Relay(connection);
  } catch (const std::exception&) {
    connection.Close();
    state_.NetworkExchangeActive = 0;
  }
}

void NetworkRelay::Relay(TcpConnection& connection) {
  // This connection's own copy: other connections overwrite LastNetworkMessage meanwhile.
  const std::string message = connection.Read();
  state_.LastNetworkMessage.Set(message);
  // Whatever becomes of the buffer, and however this call ends, the journal hears of it; each
  // step below first sets the outcome that holds should it fail.
  PendingRecord record(journal_, Channel::kNetwork);
  record->peer = connection.Peer();
  record->connection = connection.Number();
  record->received = BytesOf(message);
  record->outcome = Outcome::kNotAcknowledged;
  if (message.empty() && !connection.Connected()) {
    record->detail = "the communicator closed the connection";
  }
  const bool acceptable = IsAcceptableMessage(message);
  if (acceptable) {
    record->account = std::string(AccountOf(message));
    record->code = message.substr(11, 4);
  }

  const ServiceClass service = ServiceClassOf(message);
  if (service == ServiceClass::kNotAMessage && !Pause(kNotAMessagePause, connection.StopToken())) {
    record->detail = "the gateway stopped";
    state_.NetworkExchangeActive = 0;
    return;
  }
  Bytes reply;
  {
    // Held from the preliminary read to the reply, so that neither can take the bytes of
    // another exchange. Asked for by the buffer's class: an alarm does not wait behind routine
    // reports or closing connections.
    std::unique_ptr<LinkSession> session =
        console_.Acquire(connection.StopToken(), static_cast<int>(service));
    if (!session) {
      record->detail = "the gateway stopped";
      state_.NetworkExchangeActive = 0;
      return;
    }
    record->outcome = Outcome::kConsoleFailure;
    session->Read(kPreliminaryReadMax);
    if (!acceptable) {
      record->outcome = Outcome::kRejected;
      return;
    }

    state_.NetworkExchangeActive = 1;
    record->outcome = Outcome::kConversionError;
    const ConsoleFrame frame = TranslateEvent(message, heard_);
    record->outcome = Outcome::kConsoleFailure;
    if (CarriesEvent(frame)) {
      record->frame = frame;
      try {
        WriteFrame(*session, frame);
      } catch (const std::exception& failure) {
        // Closed here, within the exchange, so that the reply read below fails and nothing
        // is acknowledged; the rest of the handling belongs to the main thread.
        session->ClosePort();
        request_write_failure_(TextWithCause(failure));
      }
      reply = session->Read(kReplyReadMax);
      record->reply = reply;
    } else {
      reply = StandInReply(state_.LinkTestPassed.load());
    }
  }

  record->outcome = Outcome::kNotAcknowledged;
  if (IsAcknowledgement(reply)) {
    record->detail = "the answer could not be sent to the communicator";
    const bool polled =
        poll_.ConsumeIfMatches(AccountOf(message), [&] { connection.Write(kPollReply); });
    if (!polled) connection.Write(kAcknowledgement);
    record->detail.clear();
    record->outcome = polled                  ? Outcome::kPollReply
                      : record->frame.empty() ? Outcome::kUntranslatedAcknowledged
                                              : Outcome::kAcknowledged;
  }
  record.Finish();
  state_.NetworkExchangeActive = 0;
}

void CapConnections(TcpServer& server, int connection_count) {
  if (connection_count >= kConnectionCap) server.CloseOldest();
}

}  // namespace gateway
