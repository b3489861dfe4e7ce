/*
 * Maps verdicts and expectations to and from the words of the reports, and decides whether a
 * verdict meets an expectation. ParseDc09Expectation searches the names, so a new expectation must
 * go into both its list and Dc09ExpectationName.
 */
#include "communicator-sim/dc09_verdict.h"

namespace gateway {

std::string_view Dc09VerdictName(Dc09Verdict verdict) {
  switch (verdict) {
    case Dc09Verdict::kAck:
      return "ack";
    case Dc09Verdict::kNak:
      return "nak";
    case Dc09Verdict::kDuh:
      return "duh";
    case Dc09Verdict::kSilent:
      return "silent";
    case Dc09Verdict::kClosed:
      return "closed";
    case Dc09Verdict::kBad:
      return "bad";
    case Dc09Verdict::kError:
      return "error";
  }
  // Reached only for a value outside the enumerators, which is then reported as bad.
  return "bad";
}

std::string_view Dc09ExpectationName(Dc09Expectation expectation) {
  switch (expectation) {
    case Dc09Expectation::kAck:
      return "ack";
    case Dc09Expectation::kNak:
      return "nak";
    case Dc09Expectation::kDuh:
      return "duh";
    case Dc09Expectation::kNone:
      return "none";
  }
  return "ack";
}

std::optional<Dc09Expectation> ParseDc09Expectation(std::string_view name) {
  for (const Dc09Expectation expectation : {Dc09Expectation::kAck, Dc09Expectation::kNak,
                                            Dc09Expectation::kDuh, Dc09Expectation::kNone}) {
    // Matching is exact and case-sensitive, so "ACK" gives nullopt.
    if (name == Dc09ExpectationName(expectation)) return expectation;
  }
  return std::nullopt;
}

bool AsExpected(Dc09Verdict verdict, Dc09Expectation expectation) {
  switch (expectation) {
    case Dc09Expectation::kAck:
      return verdict == Dc09Verdict::kAck;
    case Dc09Expectation::kNak:
      return verdict == Dc09Verdict::kNak;
    case Dc09Expectation::kDuh:
      return verdict == Dc09Verdict::kDuh;
    case Dc09Expectation::kNone:
      // Expecting none is met only by silence; a close or an error still counts as unexpected.
      return verdict == Dc09Verdict::kSilent;
  }
  return false;
}

}  // namespace gateway
