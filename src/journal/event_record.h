// One record of the station's journal: a buffer a communicator sent and what became of it, a
// report or link test and the console's answer, or an event of the gateway itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frames/bytes.h"

namespace gateway {

enum class Channel {
  kNetwork,      // a buffer from a network connection
  kReserve,      // a read of the reserve (GSM modem) port
  kSupervision,  // a fault or restore report
  kLinkTest,     // a link test
  kTestFrame,    // the operator's test frame
  kOperator,     // Connect, Disconnect, a console failure, the poll request, start and stop
  kDc09,         // a SIA DC-09 message
};

enum class Outcome {
  // What became of a communicator's buffer, a report, a link test or a test frame.
  kAcknowledged,              // 0x06 sent; a report or link test the console acknowledged
  kPollReply,                 // 0x07 0x00 sent
  kUntranslatedAcknowledged,  // no console event; acknowledged while link tests pass
  kNotAcknowledged,           // the console's reply was not 4 bytes, or no link test passed
  kRejected,                  // not an acceptable message: empty, junk, split or merged
  kConversionError,           // a numeric field that is no number
  kConsoleFailure,            // the write failed or the console has gone
  // What became of a DC-09 message besides the above.
  kDuplicateAcknowledged,  // a retransmission whose events the console had taken: ACK at once
  kRefused,                // NAK
  kNotUnderstood,          // DUH
  // The gateway's own events.
  kStart,
  kStop,
  kConnect,
  kConnectFailed,
  kDisconnect,
  kReconnect,
  kPollArmed,
  kPollDisarmed,
  kPollConsumed,
  kJournalLost,     // records the journal could not keep, counted in `detail`
  kAccountsLoaded,  // the DC-09 accounts file was read: what loaded and the lines skipped
};

struct EventRecord {
  std::int64_t time_us = 0;  // wall clock, microseconds since 1970
  Channel channel = Channel::kOperator;
  std::string peer;             // "127.0.0.1:40112", or the reserve port's name
  std::int64_t connection = 0;  // the network connection's number; 0 otherwise
  Bytes received;               // as received
  Outcome outcome = Outcome::kStart;
  std::string account;
  std::string code;
  Bytes frame;                       // sent to the console
  Bytes reply;                       // the console's reply
  std::optional<double> latency_ms;  // from receipt to the answer
  std::string detail;

  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

// "network", "reserve", "supervision", "link-test", "test-frame", "operator", "dc09".
std::string_view ChannelName(Channel channel);
std::optional<Channel> ParseChannel(std::string_view name);
// "acknowledged", "poll-reply", "untranslated-acknowledged", "not-acknowledged", "rejected",
// "conversion-error", "console-failure", "duplicate-acknowledged", "refused", "not-understood",
// "start", "stop", "connect", "connect-failed", "disconnect", "reconnect", "poll-armed",
// "poll-disarmed", "poll-consumed", "journal-lost", "accounts-loaded".
std::string_view OutcomeName(Outcome outcome);
std::optional<Outcome> ParseOutcome(std::string_view name);

// The wall clock now, in microseconds since 1970.
std::int64_t WallClockMicros();

}  // namespace gateway
