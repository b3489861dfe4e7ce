#include "supervision/console_exchange.h"

#include <exception>

namespace gateway {

Bytes StandInReply(int link_test_passed) {
  if (link_test_passed == 0) return {};
  return {'1', '2', '3', '4'};
}

void WriteFrame(ConsoleSession& session, const Bytes& frame) {
  for (std::uint8_t byte : frame) session.WriteByte(byte);
}

ConsoleReply AwaitReply(ConsoleSession& session, const std::function<void()>& pump, int attempts,
                        int max) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    pump();
    ConsoleReply reply;
    const bool open = session.PortOpen();
    try {
      reply.bytes = session.Read(max);
    } catch (const std::exception&) {
      reply.read_failed = open;
      return reply;
    }
    if (!reply.bytes.empty()) return reply;
  }
  return {};
}

}  // namespace gateway
