/*
 * Names the outcomes and classifies the bytes received after a line. An exact ack or poll reply
 * wins regardless of a close or time-out. Otherwise JudgeReply returns nullopt while more bytes
 * could still complete a known reply.
 */
#include "communicator-sim/reply_outcome.h"

namespace gateway {

namespace {

constexpr std::string_view kAckReply("\x06", 1);
constexpr std::string_view kPollReply("\x07\x00", 2);

}  // namespace

std::string_view ReplyOutcomeName(ReplyOutcome outcome) {
  switch (outcome) {
    case ReplyOutcome::kAck:
      return "ack";
    case ReplyOutcome::kPoll:
      return "poll";
    case ReplyOutcome::kSilent:
      return "silent";
    case ReplyOutcome::kClosed:
      return "closed";
    case ReplyOutcome::kOther:
      return "other";
    case ReplyOutcome::kError:
      return "error";
  }
  return "other";
}

std::optional<ReplyOutcome> JudgeReply(std::string_view received, bool peer_closed,
                                       bool timed_out) {
  if (received == kAckReply) return ReplyOutcome::kAck;
  if (received == kPollReply) return ReplyOutcome::kPoll;
  // With nothing received, a close is reported before a time-out when both hold.
  if (received.empty()) {
    if (peer_closed) return ReplyOutcome::kClosed;
    if (timed_out) return ReplyOutcome::kSilent;
    return std::nullopt;
  }
  // The poll reply's first byte alone may be followed by its second.
  if (kPollReply.starts_with(received) && !peer_closed && !timed_out) return std::nullopt;
  return ReplyOutcome::kOther;
}

}  // namespace gateway
