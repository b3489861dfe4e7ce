// What came of one DC-09 message, and what a run expects to come of it.
#pragma once

#include <optional>
#include <string_view>

namespace gateway {

enum class Dc09Verdict {
  kAck,     // an ACK (*ACK to an encrypted message) that passed every check
  kNak,     // a NAK that passed every check
  kDuh,     // a DUH that passed every check
  kSilent,  // no reply within the time-out
  kClosed,  // the receiver closed the TCP connection without replying
  kBad,     // a reply that failed a check: framing, CRC, echo, decryption, timestamp
  kError,   // the message could not be sent: no connection, or the send failed
};

inline constexpr Dc09Verdict kAllDc09Verdicts[] = {
    Dc09Verdict::kAck,    Dc09Verdict::kNak, Dc09Verdict::kDuh,  Dc09Verdict::kSilent,
    Dc09Verdict::kClosed, Dc09Verdict::kBad, Dc09Verdict::kError};

// "ack", "nak", "duh", "silent", "closed", "bad" or "error".
std::string_view Dc09VerdictName(Dc09Verdict verdict);

// What must come back for a run to end with status 0.
enum class Dc09Expectation { kAck, kNak, kDuh, kNone };

// "ack", "nak", "duh" or "none".
std::string_view Dc09ExpectationName(Dc09Expectation expectation);

// The expectation written as its name; nullopt for anything else.
std::optional<Dc09Expectation> ParseDc09Expectation(std::string_view name);

// Whether `verdict` is what `expectation` asks for: none is silence, and a bad reply, a close
// or an error is never what anyone expects.
bool AsExpected(Dc09Verdict verdict, Dc09Expectation expectation);

}  // namespace gateway
