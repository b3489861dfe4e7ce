/*
 * Judges one receiver reply against the message it answers and returns a verdict with a reason.
 * CheckReply runs the checks in a fixed order and stops at the first failure: reader junk, CRC
 * form, CRC, the length's leading '0', then the quoted ID. ACK, DUH and *ACK go through CheckEcho,
 * which walks the echoed sequence, R, L and account with one cursor. An *ACK's remaining hex then
 * goes to CheckEncryptedAck, and the NAK and *ACK timestamps go to JudgeStamp.
 */
#include "communicator-sim/dc09_reply_check.h"

#include <cstdlib>

#include "dc09/crc16.h"
#include "dc09/hex.h"
#include "dc09/timestamp.h"
#include "frames/bytes.h"

namespace gateway {

namespace {

using std::chrono::sys_seconds;

// The exact size a NAK's tail and an *ACK's decrypted content must have after their fixed fields.
constexpr std::size_t kStampSize = 19;  // HH:MM:SS,MM-DD-YYYY

ReplyCheck Bad(std::string why) { return {Dc09Verdict::kBad, std::move(why)}; }

std::string Shown(std::string_view bytes) { return "\"" + EscapeForDisplay(bytes) + "\""; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return dc09::UpperCase(a) == dc09::UpperCase(b);
}

// Reads `stamp` and says how far it lies from `now`; the error text when it does not read or
// lies too far.
std::string JudgeStamp(std::string_view what, std::string_view stamp, sys_seconds now,
                       std::string_view clock_name, std::string& detail) {
  const std::optional<sys_seconds> time = dc09::ParseTimestamp(stamp);
  if (!time) return std::string(what) + " timestamp " + Shown(stamp) + " is no date and time";
  // Positive when the stamp is ahead of now: 12:34:55 against 12:34:56 gives -1, shown as "1 s
  // behind".
  const long long off = (*time - now).count();
  const std::string distance = off == 0 ? "the same as our " + std::string(clock_name) + " clock"
                                        : std::to_string(std::llabs(off)) + " s " +
                                              (off > 0 ? "ahead of" : "behind") + " our " +
                                              std::string(clock_name) + " clock";
  // Filled even when the stamp is too far off; callers then return the error and drop this detail.
  detail = "timestamp " + std::string(stamp) + ", " + distance;
  // The tolerance is inclusive: 5 s off passes and 6 s fails.
  if (std::llabs(off) > kReplyClockTolerance.count()) {
    return std::string(what) + " timestamp " + std::string(stamp) + " is " + distance;
  }
  return {};
}

// The hex digits at `at`, advancing past them.
std::string_view HexRun(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && dc09::IsHexDigit(text[at])) ++at;
  return text.substr(from, at - from);
}

// Compares the echo at the start of `rest` with the head sent, advancing `at` past it; the
// error text when a field differs.
std::string CheckEcho(std::string_view reply_id, std::string_view rest, const DialledHead& head,
                      std::size_t& at) {
  const std::string name = "the " + std::string(reply_id);
  // substr stops at rest's end, so a rest shorter than 4 bytes compares short and fails.
  const std::string_view seq = rest.substr(0, 4);
  if (seq != head.seq) {
    return name + " echoes the sequence " + Shown(seq) + ", not " + head.seq;
  }
  // Set only once the sequence matches; R, L and the account advance it from here.
  at = 4;
  // An optional field is its letter followed by a hex run; presence must match both ways, and the
  // run is compared only when both sides have the field.
  const auto field = [&](char letter, const std::optional<std::string>& sent) -> std::string {
    const bool present = at < rest.size() && rest[at] == letter;
    std::string_view digits;
    if (present) {
      ++at;
      digits = HexRun(rest, at);
    }
    if (present && !sent) {
      return name + " has " + letter + std::string(digits) + " but the message had no " + letter;
    }
    if (!present && sent)
      return name + " has no " + letter + " but the message had " + letter + *sent;
    if (present && digits != *sent) {
      return name + " echoes " + letter + std::string(digits) + ", not " + letter + *sent;
    }
    return {};
  };
  // R is sought before L and the cursor only moves forward, so an echo giving L before R fails.
  if (std::string error = field('R', head.receiver); !error.empty()) return error;
  if (std::string error = field('L', head.line); !error.empty()) return error;
  if (at >= rest.size() || rest[at] != '#') {
    return name + " has " + Shown(rest.substr(at, 1)) + " where the account's '#' belongs";
  }
  ++at;
  // The account runs to the first non-hex byte and is compared exactly, letter case included.
  const std::string_view account = HexRun(rest, at);
  if (account != head.account) {
    return name + " echoes the account #" + std::string(account) + ", not #" + head.account;
  }
  return {};
}

// The decrypted content of an *ACK after its '[': pad, "|]_" and a timestamp.
ReplyCheck CheckEncryptedAck(const SentMessage& sent, std::string_view hex,
                             const dc09::Clock& now) {
  const std::optional<std::string> cipher = dc09::DecodeHex(hex);
  // An empty cipher, or one that is not a whole number of 16-byte blocks, is refused before
  // decrypting.
  if (!cipher || cipher->empty() || cipher->size() % dc09::kAesBlock != 0) {
    return Bad("the *ACK's encrypted part " + Shown(hex) + " is not hex of whole 16-byte blocks");
  }
  const std::optional<std::string> plain = dc09::AesCbcDecrypt(*sent.key, *cipher);
  if (!plain) return Bad("the *ACK does not decrypt");
  const std::size_t bar = plain->find('|');
  // The '|' must follow 1 to 16 pad bytes: index 0 means no pad, and past 16 is more than the pad
  // allows.
  if (bar == std::string::npos || bar == 0 || bar > 16) {
    return Bad("the *ACK does not decrypt with the key to 1-16 pad bytes and '|': " +
               Shown(*plain));
  }
  // find_first_of returns npos when neither bracket occurs, and npos is never below bar.
  if (plain->find_first_of("[]") < bar) {
    return Bad("the *ACK's decrypted pad holds '[' or ']': " + Shown(*plain));
  }
  const std::string_view content = std::string_view(*plain).substr(bar + 1);
  // What another key makes of it is noise, which may hold a '|' by chance: said the same way.
  if (!content.starts_with("]_") || content.size() != 2 + kStampSize) {
    return Bad("the *ACK does not decrypt with the key to a pad, \"|]_\" and a timestamp: " +
               Shown(*plain));
  }
  ReplyCheck check{Dc09Verdict::kAck, ""};
  // Compared with now in local time when the message was sent with local_time, else in UTC.
  const std::string error =
      JudgeStamp("the *ACK's", content.substr(2), dc09::ReceiverTime(now, sent.local_time),
                 sent.local_time ? "local" : "UTC", check.detail);
  if (!error.empty()) return Bad(error);
  return check;
}

}  // namespace

ReplyCheck CheckReply(const SentMessage& sent, const ReplyPiece& reply, const dc09::Clock& now) {
  // Junk carries the reader's own reason, passed on as the bad detail.
  if (reply.kind == ReplyPiece::Kind::kJunk) return Bad(reply.why);
  const std::string_view frame = reply.bytes;
  // With a 2-byte CRC the body's opening quote sits at offset 7; with a hex CRC offset 7 is a
  // length digit, never a quote.
  const dc09::CrcForm form = frame[7] == '"' ? dc09::CrcForm::kBinary : dc09::CrcForm::kHex;
  if (form != sent.crc_form) {
    return Bad(form == dc09::CrcForm::kHex ? "a CRC in hex to a message with a 2-byte CRC"
                                           : "a 2-byte CRC to a message with a CRC in hex");
  }
  // Hex: LF, 4 CRC digits, 4 length digits, body at 9. Binary: LF, 2 CRC bytes, 4 length digits,
  // body at 7.
  const std::size_t body_at = form == dc09::CrcForm::kHex ? 9 : 7;
  // The body runs up to the final CR but not including it.
  const std::string_view body = frame.substr(body_at, frame.size() - body_at - 1);
  const std::uint16_t crc = dc09::Crc16(body);
  // Continuing the body's CRC over a CR gives what a receiver that counted the CR would write; it
  // only explains a mismatch.
  const std::uint16_t crc_with_cr = dc09::Crc16(std::string_view("\r", 1), crc);
  const std::string_view crc_field = frame.substr(1, form == dc09::CrcForm::kHex ? 4 : 2);
  const auto written = [&](std::uint16_t value) {
    // Hex CRCs match in either case; a 2-byte CRC is the high byte, then the low byte.
    return form == dc09::CrcForm::kHex ? SameIgnoringCase(crc_field, dc09::UpperHexNumber(value, 4))
                                       : crc_field == std::string{static_cast<char>(value >> 8),
                                                                  static_cast<char>(value & 0xFF)};
  };
  if (!written(crc)) {
    // A 2-byte CRC is shown as 4 hex digits so both forms read alike in the detail.
    const std::string shown =
        form == dc09::CrcForm::kHex
            ? std::string(crc_field)
            : dc09::UpperHexNumber(static_cast<std::uint8_t>(crc_field[0]) << 8 |
                                       static_cast<std::uint8_t>(crc_field[1]),
                                   4);
    if (written(crc_with_cr)) {
      return Bad("the CRC " + shown + " is over the body and the CR; a reply's is over the body (" +
                 dc09::UpperHexNumber(crc, 4) + ")");
    }
    return Bad("the CRC " + Shown(shown) + " is not the body's (" + dc09::UpperHexNumber(crc, 4) +
               ")");
  }
  // The length field is the 4 bytes before the body, and only its first character is checked here.
  if (frame[body_at - 4] != '0') {
    return Bad("the length " + Shown(frame.substr(body_at - 4, 4)) + " does not start with 0");
  }

  // The body starts with the ID's opening quote, so the search for the closing one starts at 1.
  const std::size_t id_end = body.find('"', 1);
  if (id_end == std::string_view::npos) return Bad("the reply's ID has no closing '\"'");
  const std::string_view id = body.substr(1, id_end - 1);
  const std::string_view rest = body.substr(id_end + 1);
  std::size_t at = 0;
  if (id == "NAK") {
    // A NAK echoes nothing of the message: zero fields, '_' and a UTC timestamp, whatever
    // local_time says.
    constexpr std::string_view kNakFields = "0000R0L0A0[]_";
    if (!rest.starts_with(kNakFields) || rest.size() != kNakFields.size() + kStampSize) {
      return Bad("the NAK reads " + Shown(rest) + ", not 0000R0L0A0[]_ and a timestamp");
    }
    ReplyCheck check{Dc09Verdict::kNak, ""};
    const std::string error = JudgeStamp("the NAK's", rest.substr(kNakFields.size()),
                                         dc09::ReceiverTime(now, false), "UTC", check.detail);
    if (!error.empty()) return Bad(error);
    return check;
  }
  if (id == "ACK" || id == "DUH") {
    // A DUH is accepted for an encrypted message; only a plain ACK is refused.
    if (id == "ACK" && sent.key) return Bad("a plain ACK to an encrypted message");
    if (std::string error = CheckEcho(id, rest, sent.head, at); !error.empty()) return Bad(error);
    // Only "[]" may follow the echo, so trailing data such as a timestamp makes the reply bad.
    if (rest.substr(at) != "[]") {
      return Bad("the " + std::string(id) + " ends " + Shown(rest.substr(at)) + ", not \"[]\"");
    }
    return {id == "ACK" ? Dc09Verdict::kAck : Dc09Verdict::kDuh, ""};
  }
  if (id == "*ACK") {
    if (!sent.key) return Bad("an *ACK to a plain message");
    if (std::string error = CheckEcho(id, rest, sent.head, at); !error.empty()) return Bad(error);
    if (at >= rest.size() || rest[at] != '[') {
      return Bad("the *ACK has " + Shown(rest.substr(at)) + " where its '[' belongs");
    }
    // Everything after the '[' up to the end of the body goes to decryption as hex.
    return CheckEncryptedAck(sent, rest.substr(at + 1), now);
  }
  return Bad("the reply's ID is " + Shown(id) + ", not ACK, *ACK, NAK or DUH");
}

}  // namespace gateway
