// What the receiver does with one DC-09 message: a pure function of the frame, the accounts,
// the policy for unlisted accounts, the clock and the pad source. The caller sends the reply,
// relays the events and keeps the journal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "dc09/accounts.h"
#include "dc09/clock.h"
#include "dc09/frame.h"
#include "dc09/pad_source.h"
#include "dc09/replies.h"

namespace gateway::dc09 {

// Who may report without a line in the accounts file.
enum class UnlistedAccounts {
  kAccept,  // a plain message from an account of exactly 4 decimal digits, with it as the object
  kRefuse,  // nobody
};

enum class Outcome {
  kRejected,       // wrong CRC or length (or the crc-includes-cr form unasked for): no reply
  kRefused,        // NAK: timestamp outside the window, account refused or without the key its
                   // message needs, a message that does not decrypt
  kNotUnderstood,  // DUH: an unknown ID, data that does not read
  kAcknowledged,   // ACK now: a NULL, or a message with no event
  kForConsole,     // events for the console; the ACK once every one was acknowledged
};

// One event of a message, in the message's order.
struct ConsoleEvent {
  std::string source;               // as the message wrote it: "1130 01 005", "BA5"
  std::optional<std::string> line;  // the receiver line; absent for a SIA code without a row
};

struct Decision {
  Outcome outcome = Outcome::kRejected;
  std::string reply;   // the bytes to send now; empty for kRejected and kForConsole
  std::string reason;  // why a message was rejected, refused or not understood
  CrcForm crc_form = CrcForm::kHex;
  bool crc_includes_cr = false;  // the frame came in that form (from an account marked so)

  // The message as far as it was read.
  std::string id;  // without the '*' of an encrypted message
  bool encrypted = false;
  std::string account;  // as received
  std::string seq;
  std::string object;  // the console's object number, once the account was accepted
  // The data block, decrypted, without pad and timestamp: with the account and the sequence,
  // what tells a retransmission.
  std::string data;
  std::string text;  // the content as read: after the '[' or, decrypted, after the pad

  std::vector<ConsoleEvent> events;  // for kForConsole
  // For kAcknowledged and kForConsole; build the ACK with AckReply when it is sent.
  std::optional<AckRecipe> ack;
};

// Decides what to do with `frame`, as FrameScanner or FrameOfDatagram found it.
Decision Decide(const Frame& frame, const AccountTable& accounts, UnlistedAccounts unlisted,
                const Clock& clock, PadSource& pad);

}  // namespace gateway::dc09
