// How the supervision logic reaches the console port: exclusive sessions of single-byte writes
// and bounded reads. The channels layer supplies the real one; tests supply a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "frames/bytes.h"

namespace gateway {

// Exclusive use of the console port for one exchange; released when destroyed.
class ConsoleSession {
 public:
  virtual ~ConsoleSession() = default;
  // One write of one byte; throws on a failed write.
  virtual void WriteByte(std::uint8_t byte) = 0;
  // One read of up to `max` bytes under the port's read rule; throws on a failed read.
  virtual Bytes Read(int max) = 0;
  // Whether the port was closed when the session began, or the gateway itself closed (or
  // reopened) it since: a failed read or write is then no failure of the console (the closing
  // was the gateway's, or its failure was told by the exchange that met it).
  virtual bool ClosedOnPurpose() const = 0;
};

class ConsoleExchange {
 public:
  virtual ~ConsoleExchange() = default;
  // Begins an exchange at the first rank, behind at most the exchange in progress; nullptr when
  // `stop` is requested first.
  virtual std::unique_ptr<ConsoleSession> BeginExchange(std::stop_token stop) = 0;
};

// Writes a frame one byte per write call, first byte first.
void WriteFrame(ConsoleSession& session, const Bytes& frame);

struct ConsoleReply {
  Bytes bytes;
  // A read failed while the port was the gateway's: the console's line failed under it.
  bool read_failed = false;
};

// The console's reply to a frame just written, waited for as the fault and restore reports do:
// up to `attempts` reads of up to `max` bytes. The first read that yields a byte ends the wait
// with what it read; a failed read ends it with no bytes, which is no acknowledgement (and a
// failure of the console unless the gateway closed the port). A `stop` requested meanwhile ends
// the wait before its next read.
ConsoleReply AwaitReply(ConsoleSession& session, std::stop_token stop, int attempts = 50,
                        int max = 100);

// A reply of exactly 4 bytes acknowledges a frame, whatever its contents.
inline bool IsAcknowledgement(const Bytes& reply) { return reply.size() == 4; }

// What a message that carries no console event gets in place of the console's reply, since no
// frame goes out for it: "1234" (any 4 bytes acknowledge) while link tests pass, nothing
// otherwise.
Bytes StandInReply(bool link_tests_pass);

}  // namespace gateway
