// Any bytes through the DC-09 receiver: as a TCP stream (scanner, check, decision) fed in
// pieces whose size the first byte picks, as a datagram, as a message body in a frame whose CRC
// fits (so that the parse and the decryption are reached), and as ciphertext. Replies must be
// well-formed frames, events well-formed receiver lines, and nothing may crash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "dc09/accounts.h"
#include "dc09/contact_id_event.h"
#include "dc09/decision.h"
#include "dc09/encrypted_content.h"
#include "dc09/frame.h"
#include "dc09/frame_check.h"
#include "dc09/frame_scanner.h"
#include "dc09/hex.h"
#include "dc09/message_error.h"
#include "dc09/sia_report.h"
#include "fixtures/dc09_fakes.h"

namespace gateway::dc09 {
namespace {

// Prints which rule broke and aborts, so the fuzzer records the input as a crash under that rule's
// name.
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "dc09_fuzz: %s\n", what);
  std::abort();
}

// The keys of the seeds' encrypted messages.
constexpr char kAccounts[] =
    "1234 1234 -\n"
    "5678 5678 000102030405060708090A0B0C0D0E0F\n"
    "9ABC 0042 000102030405060708090A0B0C0D0E0F1011121314151617\n"
    "DEF0 0043 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F\n"
    "4321 0045 - crc-includes-cr\n"
    "BEEF 0046 000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F timestamps=off\n"
    "CAFE 0047 000102030405060708090A0B0C0D0E0F timestamps=local plain-allowed\n";

// Shared by every input through the static in LLVMFuzzerTestOneInput, so the accounts text is
// parsed once per fuzzing process; the fixed clock keeps every reply's timestamp the same from run
// to run.
struct Receiver {
  AccountsFile accounts = ParseAccounts(kAccounts);
  // The seeds' timestamps are 12:00:00,03-15-2024.
  FixedClock clock{std::chrono::sys_days(std::chrono::year(2024) / std::chrono::March / 15) +
                       std::chrono::hours(12),
                   std::chrono::hours(2)};
  FixedPadSource pad{"|[]0123456789"};
};

// A reply passes only if it parses as a single frame covering all its bytes, in the CRC form of
// the frame it answers, and passes the standard check.
void CheckReply(const std::string& reply, CrcForm form) {
  const std::optional<Frame> frame = FrameOfDatagram(reply);
  Require(frame && frame->bytes == reply, "a reply is not one whole frame");
  Require(frame->crc_form == form, "a reply in another CRC form");
  Require(CheckFrame(*frame).form == FrameForm::kStandard, "a reply fails its own check");
}

// Each frame is decided twice, once accepting and once refusing unlisted accounts, so both
// policies are held to the same rules.
void CheckDecision(Receiver& receiver, const Frame& frame) {
  Require(frame.bytes.size() <= kMaxFrameBytes, "a frame over the limit");
  Require(frame.bytes.front() == kFrameStart && frame.bytes.back() == kFrameEnd,
          "a frame without LF and CR");
  for (const UnlistedAccounts unlisted : {UnlistedAccounts::kAccept, UnlistedAccounts::kRefuse}) {
    const Decision decision =
        Decide(frame, receiver.accounts.accounts, unlisted, receiver.clock, receiver.pad);
    // Rejected and for-console outcomes send nothing at once; for the console case the ACK is
    // built later by AckReply and checked at the end of this loop.
    const bool silent =
        decision.outcome == Outcome::kRejected || decision.outcome == Outcome::kForConsole;
    Require(silent == decision.reply.empty(), "a reply where none belongs, or none where one does");
    if (!decision.reply.empty()) CheckReply(decision.reply, frame.crc_form);
    // The rule runs one way only: a frame that passes the standard check must never be rejected,
    // while a non-standard frame may still get a reply.
    if (decision.outcome == Outcome::kRejected) {
      Require(CheckFrame(frame).form != FrameForm::kStandard, "a standard frame rejected");
    }
    if (decision.outcome == Outcome::kForConsole) {
      Require(!decision.events.empty() && decision.ack, "events without an ACK to follow");
      Require(decision.object.size() == 4, "an object that is not 4 characters");
      for (const ConsoleEvent& event : decision.events) {
        if (!event.line) continue;
        // "5010 18" is 7 characters and the object adds 4, so the prefix takes 11 of the line's 21
        // characters and leaves 10 for the rest of the event.
        Require(event.line->size() == 21 && event.line->starts_with("5010 18" + decision.object),
                "a malformed receiver line");
      }
      CheckReply(AckReply(*decision.ack, receiver.clock, receiver.pad), frame.crc_form);
    }
  }
}

}  // namespace
}  // namespace gateway::dc09

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gateway::dc09;
  static Receiver receiver;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // The first byte picks the piece size from 1 to 64: a first byte of 130 gives 130 % 64 = 2, so
  // 3-byte pieces. Empty input never reads data[0] and uses 1, though the feed loop then does not
  // run.
  const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
  FrameScanner scanner;
  for (std::size_t at = 0; at < input.size(); at += piece) {
    scanner.Feed(input.substr(at, piece));
    // Every complete frame is drained after each piece until the scanner asks for more bytes.
    for (ScanResult result = scanner.Next(); result.kind != ScanResult::Kind::kNeedMore;
         result = scanner.Next()) {
      // An over-long result ends the draining for this piece, and feeding goes on with the next
      // piece.
      if (result.kind == ScanResult::Kind::kTooLong) break;
      CheckDecision(receiver, result.frame);
    }
  }
  if (const std::optional<Frame> frame = FrameOfDatagram(input)) CheckDecision(receiver, *frame);

  if (input.size() < 4096) {
    for (const CrcForm form : {CrcForm::kHex, CrcForm::kBinary}) {
      const std::optional<Frame> framed = FrameOfDatagram(FrameOf(input, form));
      if (framed) CheckDecision(receiver, *framed);
    }
  }

  // The dereference relies on the accounts text giving account 5678 a key.
  const AesKey& key = *receiver.accounts.accounts.Find("5678")->key;
  try {
    // Hex-encoding turns any bytes into text the decryption will take as ciphertext. Only
    // MessageError is caught here and below, so any other exception escapes and counts as a crash.
    DecryptContent(key, UpperHex(input));
  } catch (const MessageError&) {
  }
  try {
    ParseSiaData(input);
  } catch (const MessageError&) {
  }
  try {
    ParseAdmCid(input);
  } catch (const MessageError&) {
  }
  return 0;
}
