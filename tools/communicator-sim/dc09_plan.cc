/*
 * Turns a run's plan into what the run sends and expects. It gives the messages of a sequence with
 * counted sequence numbers, the nth account of a flood or load in the first account's own digits,
 * the reply each message must draw, and the time a panel writes. Each function reads the plan only
 * and keeps no state.
 */
#include "communicator-sim/dc09_plan.h"

#include <stdexcept>

#include "dc09/hex.h"
#include "dc09/timestamp.h"

namespace gateway {

// The checks run in order and the first that applies wins: --expect ack on a bad CRC gives ACK,
// and a bad CRC on an unknown ID gives none, not DUH.
Dc09Expectation ExpectedReply(const Dc09Plan& plan) {
  if (plan.expect) return *plan.expect;
  if (plan.style.bad_crc) return Dc09Expectation::kNone;
  const std::string& id = plan.message.id;
  if (id != kNullId && id != kAdmCidId && id != kSiaDcsId) return Dc09Expectation::kDuh;
  // A receiver holds only an encrypted message's timestamp to its window: a replayed message
  // shows by it, and a plain message can be replayed anyway.
  if (plan.key &&
      (plan.clock_offset < -dc09::kStampMayLag || plan.clock_offset > dc09::kStampMayLead)) {
    return Dc09Expectation::kNak;
  }
  return Dc09Expectation::kAck;
}

std::vector<Dc09Message> SequenceMessages(const Dc09Plan& plan) {
  // With no count, three events give three messages, and no events give one.
  const std::size_t count =
      plan.count > 0 ? plan.count : (plan.events.empty() ? 1 : plan.events.size());
  std::vector<Dc09Message> messages;
  messages.reserve(count * static_cast<std::size_t>(plan.repeat));
  Dc09Message message = plan.message;
  for (std::size_t i = 0; i < count; ++i) {
    if (!plan.events.empty()) message.event = plan.events[i % plan.events.size()];
    for (int r = 0; r < plan.repeat; ++r) messages.push_back(message);
    // The sequence advances once per distinct message, after all its repeats, so repeats share a
    // number.
    message.seq = NextSeq(message.seq);
  }
  return messages;
}

std::string NthAccount(const std::string& first, std::size_t n) {
  const bool decimal = dc09::IsDecimalText(first);
  const unsigned base = decimal ? 10 : 16;
  // Any lower-case hex letter makes every letter this writes lower case.
  const bool lower = first.find_first_of("abcdef") != std::string::npos;
  std::string account = first;
  // Adds n digit by digit from the right, so that accounts of up to 16 digits never overflow.
  std::size_t carry = n;
  for (std::size_t at = account.size(); at-- > 0 && carry > 0;) {
    const char c = account[at];
    // c | 0x20 folds 'A'-'F' onto 'a'-'f' before taking the value, so either case reads the same.
    const unsigned digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    const std::size_t sum = digit + carry;
    const unsigned value = static_cast<unsigned>(sum % base);
    carry = sum / base;
    const char written = static_cast<char>(value < 10 ? '0' + value : 'A' + value - 10);
    // OR-ing 0x20 leaves digits as they are, since '0'-'9' already carry that bit.
    account[at] = lower ? static_cast<char>(written | 0x20) : written;
  }
  // Carry left past the first digit means the count needs more digits than first has, e.g. 9990
  // plus 10.
  if (carry > 0) {
    throw std::invalid_argument("counting " + std::to_string(n + 1) + " accounts up from " + first +
                                " runs past " + std::to_string(first.size()) +
                                (decimal ? " decimal" : " hex") + " digits");
  }
  return account;
}

std::chrono::sys_seconds PanelTime(const Dc09Plan& plan, const dc09::Clock& clock) {
  // The clock's time, local when plan.local_time is set, shifted by the panel's offset, which may
  // be negative.
  return dc09::ReceiverTime(clock, plan.local_time) + plan.clock_offset;
}

}  // namespace gateway
