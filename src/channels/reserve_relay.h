// The reserve channel's receive event: a receiver line read from the GSM modem's serial port is
// logged, translated, relayed to the console, and acknowledged to the modem with 0x06 once the
// console has acknowledged it. It runs as a job of the console worker, at the console link's
// first rank.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "channels/serial_port.h"
#include "frames/bytes.h"
#include "frames/translate_event.h"
#include "journal/journal_sink.h"
#include "supervision/console_exchange.h"
#include "supervision/console_health.h"
#include "supervision/heartbeat.h"

namespace gateway {

// What the gateway lends the relay. Both run on the worker and must hand their work on to the
// main thread at once; both are required.
struct ReserveRelayHooks {
  // One receive event with the bytes exactly as read from the reserve port (maybe none), for
  // the event log.
  std::function<void(const Bytes& received)> log_received;
  // The console write failure handling, with the failure's text and cause.
  std::function<void(const std::string& failure)> console_write_failure;
};

class ReserveRelay {
 public:
  // How long the event waits for the rest of a message before it reads the reserve port.
  static constexpr std::chrono::milliseconds kReadDelay{40};
  // The most one event reads from the reserve port.
  static constexpr int kReadMax = 400;
  // The most the console's reply read takes.
  static constexpr int kReplyMax = 100;
  // The acknowledgement written to the modem.
  static constexpr std::uint8_t kAcknowledgement = 0x06;

  // `reserve_port` is the modem's port, `console` the console link, `heard` is told of every
  // translated message, `link_test` says whether link tests pass, `journal` gets one record for
  // every read of the reserve port. Throws std::invalid_argument when a hook is missing.
  // `health` hears whether each frame was acknowledged.
  ReserveRelay(SerialPort& reserve_port, ConsoleExchange& console, CounterReset& heard,
               const LinkTest& link_test, ConsoleHealth& health, JournalSink& journal,
               ReserveRelayHooks hooks);

  // One receive event, on the console worker: waits kReadDelay, reads the reserve port once,
  // logs what it read and relays an acceptable message. Failures of the reserve port, of the
  // translation and of the console end the event without an acknowledgement. A `stop` requested
  // meanwhile ends it at the next wait: before the read nothing is read, so the bytes stay for
  // the port's next event.
  void OnReceive(std::stop_token stop);

 private:
  // The console's reply to `frame`, or no bytes when the exchange could not be made; a console
  // that failed is noted in `record`.
  Bytes Relay(const Bytes& frame, std::stop_token stop, EventRecord& record);

  SerialPort& reserve_port_;
  ConsoleExchange& console_;
  CounterReset& heard_;
  const LinkTest& link_test_;
  ConsoleHealth& health_;
  JournalSink& journal_;
  ReserveRelayHooks hooks_;
};

}  // namespace gateway
