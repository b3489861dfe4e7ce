/*
 * Turns one received DC-09 frame into a Decision by running fixed steps in order: frame check,
 * head, account policy, ID, content (decrypted with the account's key when encrypted), timestamp
 * window, events. The first step that fails picks the outcome through one of three lambdas: a
 * silent reject, a NAK or a DUH. Decision fields are filled as each step reads them, so a refused
 * message still reports what was read. Success leaves an AckRecipe, and an ACK is sent at once
 * only when there is no event.
 */
#include "dc09/decision.h"

#include "dc09/contact_id_event.h"
#include "dc09/encrypted_content.h"
#include "dc09/frame_check.h"
#include "dc09/hex.h"
#include "dc09/message.h"
#include "dc09/message_error.h"
#include "dc09/sia_report.h"
#include "dc09/sia_table.h"
#include "dc09/timestamp.h"

namespace gateway::dc09 {

namespace {

bool IsKnownId(std::string_view id) { return id == "ADM-CID" || id == "SIA-DCS" || id == "NULL"; }

std::string SourceOf(const SiaCode& code) {
  std::string source = code.code + code.number;
  if (!code.text.empty()) source.append("^").append(code.text).append("^");
  return source;
}

// The events of an accepted message; throws MessageError when its data does not read.
std::vector<ConsoleEvent> EventsOf(std::string_view id, std::string_view data,
                                   std::string_view object) {
  std::vector<ConsoleEvent> events;
  if (id == "ADM-CID") {
    const ContactIdEvent event = ParseAdmCid(data);
    events.push_back({std::string(EventPart(data)), ContactIdLine(object, event)});
  } else if (id == "SIA-DCS") {
    // Each SIA code becomes one event, in order; a code without a Contact ID row still becomes an
    // event, with no line.
    for (const SiaCode& code : ParseSiaData(data).codes) {
      const std::optional<ContactIdEvent> event = ContactIdOf(code);
      events.push_back(
          {SourceOf(code), event ? std::optional(ContactIdLine(object, *event)) : std::nullopt});
    }
  }
  return events;
}

// Takes stamp minus now: -41 gives "41 s before" and 21 gives "21 s after".
std::string Signed(std::chrono::seconds difference) {
  const long long count = difference.count();
  return count < 0 ? std::to_string(-count) + " s before" : std::to_string(count) + " s after";
}

}  // namespace

Decision Decide(const Frame& frame, const AccountTable& accounts, UnlistedAccounts unlisted,
                const Clock& clock, PadSource& pad) {
  Decision decision;
  decision.crc_form = frame.crc_form;
  const auto rejected = [&](std::string reason) {
    decision.outcome = Outcome::kRejected;
    decision.reason = std::move(reason);
    return decision;
  };
  const auto not_understood = [&](std::string reason, const std::optional<Echo>& echo) {
    decision.outcome = Outcome::kNotUnderstood;
    decision.reason = std::move(reason);
    decision.reply = DuhReply(echo, frame.crc_form);
    return decision;
  };

  // CRC and length come first; a frame that fails them gets no reply at all.
  const FrameCheck check = CheckFrame(frame);
  if (check.form == FrameForm::kBad) return rejected(check.reason);
  decision.crc_includes_cr = check.form == FrameForm::kCrcIncludesCr;

  const std::string_view body = frame.Body();
  MessageHead head;
  try {
    head = ParseHead(body);
  } catch (const MessageError& error) {
    // That form counts only from an account marked so, and this one cannot be looked up.
    if (decision.crc_includes_cr) {
      return rejected(std::string("CRC over the body and CR, and ") + error.what());
    }
    // With no readable head there is nothing to echo, so the DUH carries none.
    return not_understood(error.what(), std::nullopt);
  }
  decision.id = head.id;
  decision.encrypted = head.encrypted;
  decision.account = head.account;
  decision.seq = head.seq;
  const Echo echo = EchoOf(head);
  const std::string named = "account " + head.account;

  const Account* account = accounts.Find(head.account);
  // The body-and-CR CRC form is accepted only from an account marked for it. From any other
  // account the frame is dropped unanswered, as for a wrong CRC.
  if (decision.crc_includes_cr && (account == nullptr || !account->crc_includes_cr)) {
    return rejected("CRC over the body and CR, from " + named +
                    ", which is not marked crc-includes-cr");
  }
  const bool local_time = account != nullptr && account->timestamps == TimestampCheck::kLocal;
  const auto refused = [&](std::string reason) {
    decision.outcome = Outcome::kRefused;
    decision.reason = std::move(reason);
    // Local time to a panel that keeps local time: it may set its clock from the NAK.
    decision.reply = NakReply(ReceiverTime(clock, local_time), frame.crc_form);
    return decision;
  };

  if (account != nullptr) {
    // An encrypted message needs the account's key, and a keyed account may send plain only when
    // marked plain-allowed.
    if (head.encrypted && !account->key) return refused(named + " has no key");
    if (!head.encrypted && account->key && !account->plain_allowed) {
      return refused(named + " has a key, and the message is plain");
    }
    decision.object = account->object;
  } else if (unlisted == UnlistedAccounts::kRefuse) {
    return refused(named + " is not listed");
  } else if (head.encrypted) {
    return refused(named + " is not listed, so has no key");
  } else if (head.account.size() != 4 || !IsDecimalText(head.account)) {
    return refused(named + " is not listed and not 4 decimal digits");
  } else {
    decision.object = head.account;
  }

  // The ID is checked after the account, so an unknown ID from a refused account gets a NAK. An
  // encrypted unknown ID gets its DUH before any decryption.
  if (!IsKnownId(head.id)) return not_understood("unknown ID \"" + head.id + "\"", echo);

  const std::string_view content_text = body.substr(head.content_at);
  MessageContent content;
  if (head.encrypted) {
    try {
      // account is non-null here, since an encrypted message from an unlisted or keyless account
      // was refused above. Content that fails to decrypt or read gets a NAK, whereas plain content
      // that fails gets a DUH.
      DecryptedContent decrypted = DecryptContent(*account->key, content_text);
      content = std::move(decrypted.content);
      decision.text = std::move(decrypted.text);
    } catch (const MessageError& error) {
      return refused("does not decrypt with the key of " + named + ": " + error.what());
    }
  } else {
    try {
      content = ParseContent(content_text);
    } catch (const MessageError& error) {
      return not_understood(error.what(), echo);
    }
    decision.text = std::string(content_text);
  }
  decision.data = content.data;

  // Plain messages carry no proof of freshness worth checking; many panels' clocks drift.
  if (head.encrypted && account->timestamps != TimestampCheck::kOff) {
    // Unless the account turns the check off, an encrypted message must carry a timestamp within
    // the window around the receiver's clock.
    if (!content.timestamp) return refused("an encrypted message without a timestamp");
    const std::chrono::sys_seconds stamp = *ParseTimestamp(*content.timestamp);
    const std::chrono::sys_seconds now = ReceiverTime(clock, local_time);
    if (!WithinWindow(stamp, now)) {
      return refused("timestamp " + *content.timestamp + " is " + Signed(stamp - now) +
                     " the receiver's clock");
    }
  }

  try {
    decision.events = EventsOf(head.id, content.data, decision.object);
  } catch (const MessageError& error) {
    return not_understood(error.what(), echo);
  }
  // The key goes into the recipe only for an encrypted message, so the ACK is encrypted exactly
  // when the message was.
  decision.ack =
      AckRecipe{echo, frame.crc_form, head.encrypted ? account->key : std::nullopt, local_time};
  if (decision.events.empty()) {
    decision.outcome = Outcome::kAcknowledged;
    decision.reply = AckReply(*decision.ack, clock, pad);
  } else {
    // The reply stays empty; the caller builds the ACK from the recipe once the console has taken
    // every event.
    decision.outcome = Outcome::kForConsole;
  }
  return decision;
}

}  // namespace gateway::dc09
