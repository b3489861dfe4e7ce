/*
 * Helpers over a ConsoleSession: writing a frame byte by byte, waiting through bounded reads for
 * the console's reply, and the reply used when no frame goes out.
 */
#include "supervision/console_exchange.h"

#include <exception>

namespace gateway {

Bytes StandInReply(bool link_tests_pass) {
  if (!link_tests_pass) return {};
  return {'1', '2', '3', '4'};
}

void WriteFrame(ConsoleSession& session, const Bytes& frame) {
  for (std::uint8_t byte : frame) session.WriteByte(byte);
}

ConsoleReply AwaitReply(ConsoleSession& session, std::stop_token stop, int attempts, int max) {
  for (int attempt = 0; attempt < attempts && !stop.stop_requested(); ++attempt) {
    ConsoleReply reply;
    try {
      reply.bytes = session.Read(max);
    } catch (const std::exception&) {
      // A failed read counts against the console only when the gateway did not close the port
      // itself.
      reply.read_failed = !session.ClosedOnPurpose();
      return reply;
    }
    if (!reply.bytes.empty()) return reply;
  }
  // Every attempt read nothing, or a stop came: no bytes, and no failure.
  return {};
}

}  // namespace gateway
