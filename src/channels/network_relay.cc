#include "channels/network_relay.h"

#include <chrono>
#include <exception>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "channels/stoppable_pause.h"
#include "frames/bytes.h"
#include "frames/conversion_error.h"
#include "frames/receiver_message.h"
#include "journal/pending_record.h"
#include "supervision/console_exchange.h"

namespace gateway {

namespace {

// A buffer that is no message (most often the empty read of a connection its communicator has
// closed) has nobody waiting for an answer. It asks for the console link only after this
// pause, so that messages that come within it (the next communicators in a row, one that
// reconnects) do not wait behind its preliminary read of 41 ms: a message following a closed
// connection is answered at the floor, and the closing reads are made in the link's next gap.
constexpr auto kNotAMessagePause = std::chrono::milliseconds(500);

}  // namespace

NetworkRelay::NetworkRelay(CounterReset& heard, ConsoleLink& console, PollRequest& poll,
                           const LinkTest& link_test, ConsoleHealth& health, JournalSink& journal,
                           std::function<void(const std::string&)> request_write_failure)
    : console_(console),
      poll_(poll),
      journal_(journal),
      line_relay_(heard, link_test, health, std::move(request_write_failure)) {}

void NetworkRelay::Execute(TcpConnection& connection) {
  const std::stop_token stop = connection.StopToken();
  if (stop.stop_requested() || !connection.Connected()) return;
  try {
    Relay(connection);
  } catch (const std::exception&) {
    connection.Close();
  }
}

void NetworkRelay::Relay(TcpConnection& connection) {
  const std::string message = connection.Read();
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
  if (service == ServiceClass::kNotAMessage &&
      !PauseUnlessStopped(kNotAMessagePause, connection.StopToken())) {
    record->detail = "the gateway stopped";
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
      return;
    }
    try {
      if (!Exchange(*session, message, acceptable, *record, reply)) return;
    } catch (const std::exception&) {
      // A port the gateway closed itself (a Disconnect) is no failure of the console.
      if (record->outcome == Outcome::kConsoleFailure && session->ClosedOnPurpose()) {
        record->outcome = Outcome::kNotAcknowledged;
        record->detail = "the console port was closed";
      }
      throw;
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
}

bool NetworkRelay::Exchange(LinkSession& session, const std::string& message, bool acceptable,
                            EventRecord& record, Bytes& reply) {
  record.outcome = Outcome::kConsoleFailure;
  session.Read(kPreliminaryReadMax);
  if (!acceptable) {
    record.outcome = Outcome::kRejected;
    return false;
  }
  LineExchange exchange;
  try {
    line_relay_.Exchange(session, message, exchange);
  } catch (const ConversionError&) {
    record.outcome = Outcome::kConversionError;
    throw;
  } catch (const std::exception&) {
    record.frame = exchange.frame;
    throw;
  }
  record.frame = exchange.frame;
  record.reply = exchange.frame.empty() ? Bytes() : exchange.reply;
  reply = exchange.reply;
  return true;
}

void CapConnections(TcpServer& server) { server.CloseOldestBeyond(kConnectionCap); }

}  // namespace gateway
