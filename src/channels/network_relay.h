// The network relay: what each connection's thread does with the buffers its communicator
// sends (translate, pass to the console, answer the sender), and the cap on connections.
#pragma once

#include <cstdint>
#include <functional>

#include "channels/console_link.h"
#include "channels/line_exchange.h"
#include "channels/poll_request.h"
#include "channels/tcp_server.h"
#include "frames/translate_event.h"
#include "journal/journal_sink.h"
#include "supervision/console_health.h"
#include "supervision/heartbeat.h"

namespace gateway {

// From this many live connections on, each new one closes the oldest.
inline constexpr int kConnectionCap = 150;

// The acknowledgement and the poll reply, as they go to the communicator.
inline constexpr std::uint8_t kAcknowledgement[] = {0x06};
inline constexpr std::uint8_t kPollReply[] = {0x07, 0x00};

class NetworkRelay {
 public:
  // Everything is borrowed and must outlive the relay's last call. `request_write_failure`
  // hands the console write failure handling to the main thread, with the failure's text and
  // cause; it must not wait for it.
  // `journal` gets one record for every buffer read.
  // `link_test` says whether link tests pass, for messages that carry no console event.
  // `health` hears whether each frame was acknowledged.
  NetworkRelay(CounterReset& heard, ConsoleLink& console, PollRequest& poll,
               const LinkTest& link_test, ConsoleHealth& health, JournalSink& journal,
               std::function<void(const std::string& failure)> request_write_failure);

  // One turn of a connection's thread: reads one buffer, relays it to the console when it is a
  // receiver line, and answers the sender when the console acknowledges. Never throws: a
  // failure closes the connection and sends the peer nothing. Gives up its wait for the console
  // when the connection is stopped.
  void Execute(TcpConnection& connection);

 private:
  // Steps from the read of the connection on; throws what fails.
  void Relay(TcpConnection& connection);
  // The exchange with the console for `message`, holding `session`: the preliminary read, and
  // for an acceptable message the translation, the frame and the reply (or its stand-in) into
  // `reply`. False for a buffer that is no message. Throws what fails, `record`'s outcome set.
  bool Exchange(LinkSession& session, const std::string& message, bool acceptable,
                EventRecord& record, Bytes& reply);

  ConsoleLink& console_;
  PollRequest& poll_;
  JournalSink& journal_;
  const LineRelay line_relay_;
};

// The connection cap, run once for each accepted connection before its first turn: while more
// than kConnectionCap connections live (the new one counted), the oldest of them is closed.
void CapConnections(TcpServer& server);

}  // namespace gateway
