// The dialler's judgement of a receiver's reply, made from the reply's bytes against what was
// sent: framing and CRC recomputed, echoed fields compared byte for byte, an *ACK decrypted and
// its time compared with ours, a NAK's time compared with our UTC clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "communicator-sim/dc09_message.h"
#include "communicator-sim/dc09_reply_reader.h"
#include "communicator-sim/dc09_verdict.h"
#include "dc09/aes_cbc.h"
#include "dc09/clock.h"
#include "dc09/frame.h"

namespace gateway {

// How far a reply's timestamp may lie from the dialler's clock: both machines keep time, and
// the timestamp is cut to the second.
inline constexpr std::chrono::seconds kReplyClockTolerance{5};

// What a reply is judged against.
struct SentMessage {
  DialledHead head;
  dc09::CrcForm crc_form = dc09::CrcForm::kHex;
  std::optional<dc09::AesKey> key;  // the message was encrypted with it: the ACK is an *ACK
  bool local_time = false;          // the *ACK's time is local time, not UTC
};

struct ReplyCheck {
  Dc09Verdict verdict = Dc09Verdict::kBad;  // ack, nak, duh or bad
  // bad: why; nak and *ACK: the timestamp and how far it lies from our clock.
  std::string detail;
};

// Judges `reply` (a frame or junk from a ReplyReader or a datagram) by `now`:
//   - the frame is in the sent message's CRC form, its CRC (either case) is the standard CRC
//     of its body and its length is '0' and 3 hex digits;
//   - ACK and DUH are `"ACK"`/`"DUH"` + seq R L #account (exactly as sent; an absent R or L
//     absent) + "[]"; an encrypted message gets `"*ACK"`, the echo, '[' and hex that decrypts
//     with its key to 1-16 pad bytes, "|]_" and a timestamp within kReplyClockTolerance of
//     `now` (local time for local_time);
//   - NAK is `"NAK"0000R0L0A0[]_` + a timestamp within kReplyClockTolerance of `now` in UTC.
ReplyCheck CheckReply(const SentMessage& sent, const ReplyPiece& reply, const dc09::Clock& now);

}  // namespace gateway
