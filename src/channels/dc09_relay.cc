#include "channels/dc09_relay.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>
#include <utility>

#include "frames/conversion_error.h"
#include "frames/receiver_message.h"
#include "journal/pending_record.h"
#include "supervision/console_exchange.h"

namespace gateway {
namespace {

constexpr char kNull[] = "NULL";

// Messages whose events may wait for the console at once; beyond them a message gets no answer
// (its panel sends it again later). At the console's pace of some 23 a second this is minutes.
constexpr std::size_t kMaxMessagesInFlight = 5000;

// However long an account's limit, its NULLs are recorded no more often than this.
constexpr std::chrono::minutes kLeastNullRecordInterval{1};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The journal's account: the console's object number once the account was accepted, else the
// account as the message gave it.
std::string RecordedAccount(const dc09::Decision& decision) {
  return decision.object.empty() ? decision.account : decision.object;
}

// The codes of the message's events: the Contact ID event ("E130") of each translated one, the
// SIA code as written of one without a row; "NULL" for a NULL.
std::string CodesOf(const dc09::Decision& decision) {
  if (decision.id == kNull) return kNull;
  std::string codes;
  for (const dc09::ConsoleEvent& event : decision.events) {
    if (!codes.empty()) codes += ' ';
    codes += event.line ? event.line->substr(11, 4) : event.source;
  }
  return codes;
}

// "ADM-CID account 1234 seq 0012: #1234|1130 01 005]" and the reason, when there is one.
std::string DetailOf(const dc09::Decision& decision) {
  std::string detail;
  if (!decision.id.empty()) {
    detail = (decision.encrypted ? "*" : "") + decision.id + " account " + decision.account +
             " seq " + decision.seq;
    if (!decision.text.empty()) detail += ": " + decision.text;
  }
  if (!decision.reason.empty()) detail += (detail.empty() ? "" : "; ") + decision.reason;
  return detail;
}

Outcome RecordOutcomeOf(dc09::Outcome outcome) {
  switch (outcome) {
    case dc09::Outcome::kRejected:
      return Outcome::kRejected;
    case dc09::Outcome::kRefused:
      return Outcome::kRefused;
    case dc09::Outcome::kNotUnderstood:
      return Outcome::kNotUnderstood;
    case dc09::Outcome::kAcknowledged:
    case dc09::Outcome::kForConsole:
      break;
  }
  return Outcome::kAcknowledged;
}

}  // namespace

struct Dc09Relay::Copy {
  Copy(JournalSink& journal, Dc09Peer from, dc09::Decision decided)
      : peer(std::move(from)), decision(std::move(decided)), record(journal, Channel::kDc09) {}

  const Dc09Peer peer;
  const dc09::Decision decision;
  dc09::RetransmissionMemory::EntryId entry = 0;
  // Filled under the relay's mutex until the last answer; then only Finish touches it.
  PendingRecord record;
  std::size_t unanswered = 0;
  bool all_acknowledged = true;
  // This copy sent events of its own (it is not only a retransmission of one already taken).
  bool sent_any = false;
};

Dc09Relay::Dc09Relay(ConsoleLink& console, ObjectTable& objects, const LinkTest& link_test,
                     ConsoleHealth& health, JournalSink& journal,
                     std::function<void(const std::string&)> request_write_failure,
                     const dc09::Clock& clock, dc09::PadSource& pad)
    : console_(console),
      objects_(objects),
      link_test_(link_test),
      journal_(journal),
      clock_(clock),
      pad_(pad),
      line_relay_(objects, link_test, health, std::move(request_write_failure)) {}

Dc09Relay::~Dc09Relay() { Stop(); }

void Dc09Relay::SetAnswer(Answer answer) { answer_ = std::move(answer); }

void Dc09Relay::SetAccounts(Dc09Accounts accounts) {
  std::lock_guard lock(mutex_);
  accounts_ = std::move(accounts);
}

void Dc09Relay::OnFrame(const dc09::Frame& frame, const Dc09Peer& peer) {
  Dc09Accounts accounts;
  {
    std::lock_guard lock(mutex_);
    accounts = accounts_;
  }
  dc09::Decision decision;
  try {
    decision = dc09::Decide(frame, *accounts.table, accounts.unlisted, clock_, pad_);
  } catch (const std::exception& failure) {
    // Never expected; a message that breaks the decision gets no answer, as a bad frame.
    decision.outcome = dc09::Outcome::kRejected;
    decision.reason = failure.what();
  }
  const bool is_null = decision.id == kNull;
  (is_null ? nulls_ : messages_).Add();

  const auto record_now = [&] {
    PendingRecord record(journal_, Channel::kDc09);
    record->peer = peer.text;
    record->connection = peer.connection;
    record->received = BytesOf(frame.bytes);
    record->account = RecordedAccount(decision);
    record->code = CodesOf(decision);
    record->outcome = RecordOutcomeOf(decision.outcome);
    record->detail = DetailOf(decision);
  };

  if (decision.outcome != dc09::Outcome::kForConsole) {
    std::optional<AccountSupervision> before;
    if (decision.outcome == dc09::Outcome::kAcknowledged) {
      before = objects_.SupervisionOf(decision.object);
      objects_.ResetCounter(decision.object);
    }
    answer_(peer, decision.reply);
    if (!is_null || !before || NullWorthRecording(Upper(decision.account), *before)) {
      record_now();
    }
    return;
  }

  // Heard on arrival, a retransmission too: the panel is there.
  objects_.ResetCounter(decision.object);
  auto copy = std::make_shared<Copy>(journal_, peer, std::move(decision));
  copy->record->peer = peer.text;
  copy->record->connection = peer.connection;
  copy->record->received = BytesOf(frame.bytes);
  copy->record->account = RecordedAccount(copy->decision);
  copy->record->code = CodesOf(copy->decision);
  copy->record->detail = DetailOf(copy->decision);
  copy->record->outcome = Outcome::kNotAcknowledged;

  std::vector<std::size_t> to_send;
  bool settled = false;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ >= kMaxMessagesInFlight) {
      // The console is far behind: the panel hears nothing and sends the message again later.
      copy->record->detail +=
          "; " + std::to_string(in_flight_) + " messages wait for the console already";
      copy->all_acknowledged = false;
      settled = true;
    } else {
      const dc09::RetransmissionMemory::Plan plan =
          memory_.Receive(copy->decision.account, copy->decision.seq, copy->decision.data,
                          copy->decision.events.size(), std::chrono::steady_clock::now());
      copy->entry = plan.entry;
      for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        if (plan.steps[i] == dc09::RetransmissionMemory::Step::kDone) continue;
        if (plan.steps[i] == dc09::RetransmissionMemory::Step::kSend) to_send.push_back(i);
        waiting_[{plan.entry, i}].push_back(copy);
        ++copy->unanswered;
      }
      copy->sent_any = !to_send.empty();
      if (plan.retransmission) copy->record->detail = "retransmission; " + copy->record->detail;
      // Decided here: once the lock is given up, a worker may answer the copy's last event.
      settled = copy->unanswered == 0;
      if (!settled) ++in_flight_;
    }
  }
  if (settled) {
    Finish(*copy);
    return;
  }
  if (to_send.empty()) return;
  const bool alarm = std::any_of(to_send.begin(), to_send.end(), [&](std::size_t i) {
    const std::optional<std::string>& line = copy->decision.events[i].line;
    return line && ServiceClassOf(*line) == ServiceClass::kAlarm;
  });
  const ServiceClass service = alarm ? ServiceClass::kAlarm : ServiceClass::kMessage;
  (alarm ? alarms_ : others_).Post([this, copy, to_send, service](std::stop_token stop) {
    try {
      RelayEvents(copy, to_send, service, stop);
    } catch (const std::exception&) {
      // Nothing is expected to throw here; a worker that ended would hold up every later event.
    }
  });
}

void Dc09Relay::RelayEvents(const CopyPtr& copy, const std::vector<std::size_t>& indices,
                            ServiceClass service, std::stop_token stop) {
  // One turn on the console link for the whole message, at the rank of its most urgent event:
  // its events go together, and an alarm among them waits behind no routine message.
  std::unique_ptr<LinkSession> session;
  bool asked = false;
  bool failed = false;
  for (const std::size_t index : indices) {
    bool acknowledged = false;
    const std::optional<std::string>& line = copy->decision.events[index].line;
    if (failed) {
      // The message goes unacknowledged already; its panel sends it again, and these events
      // then go in their order.
    } else if (!line) {
      // A SIA code without a row: acknowledged while link tests pass, as an untranslated line.
      acknowledged = link_test_.Passed();
    } else {
      if (!asked) {
        session = console_.Acquire(stop, static_cast<int>(service));
        asked = true;
      }
      acknowledged = ExchangeEvent(*copy, session.get(), *line);
    }
    EventAnswered(copy->entry, index, acknowledged);
    failed = failed || !acknowledged;
  }
}

bool Dc09Relay::ExchangeEvent(Copy& copy, LinkSession* session, const std::string& line) {
  LineExchange exchange;
  std::optional<Outcome> failure;
  std::string why;
  if (session == nullptr) {
    failure = Outcome::kNotAcknowledged;
    why = "the gateway stopped";
  } else {
    try {
      session->Read(kPreliminaryReadMax);
      line_relay_.Exchange(*session, line, exchange);
    } catch (const ConversionError& error) {
      failure = Outcome::kConversionError;
      why = error.what();
    } catch (const std::exception& error) {
      // A port the gateway closed itself (a Disconnect) is no failure of the console.
      failure = session->ClosedOnPurpose() ? Outcome::kNotAcknowledged : Outcome::kConsoleFailure;
      why = session->ClosedOnPurpose() ? "the console port was closed" : error.what();
    }
  }
  std::lock_guard lock(mutex_);
  Bytes& frames = copy.record->frame;
  frames.insert(frames.end(), exchange.frame.begin(), exchange.frame.end());
  if (!exchange.frame.empty()) {
    Bytes& replies = copy.record->reply;
    replies.insert(replies.end(), exchange.reply.begin(), exchange.reply.end());
  }
  if (failure) {
    copy.record->outcome = *failure;
    copy.record->detail += "; " + why;
  }
  return !failure && IsAcknowledgement(exchange.reply);
}

void Dc09Relay::EventAnswered(dc09::RetransmissionMemory::EntryId entry, std::size_t index,
                              bool acknowledged) {
  std::vector<CopyPtr> answered;
  {
    std::lock_guard lock(mutex_);
    memory_.Settle(entry, index, acknowledged);
    const auto found = waiting_.find({entry, index});
    if (found == waiting_.end()) return;
    for (const CopyPtr& copy : found->second) {
      if (!acknowledged) copy->all_acknowledged = false;
      if (--copy->unanswered == 0) {
        answered.push_back(copy);
        --in_flight_;
      }
    }
    waiting_.erase(found);
  }
  for (const CopyPtr& copy : answered) Finish(*copy);
}

void Dc09Relay::Finish(Copy& copy) {
  std::string reply;
  if (copy.all_acknowledged) {
    try {
      reply = dc09::AckReply(*copy.decision.ack, clock_, pad_);
      copy.record->outcome = !copy.sent_any               ? Outcome::kDuplicateAcknowledged
                             : copy.record->frame.empty() ? Outcome::kUntranslatedAcknowledged
                                                          : Outcome::kAcknowledged;
    } catch (const std::exception& failure) {
      // The panel hears nothing and sends the message again, which its first answer settles.
      copy.record->outcome = Outcome::kNotAcknowledged;
      copy.record->detail += std::string("; the ACK could not be made: ") + failure.what();
    }
  }
  answer_(copy.peer, std::move(reply));
  copy.record.Finish();
}

bool Dc09Relay::NullWorthRecording(const std::string& account,
                                   const AccountSupervision& supervision) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  const auto [last, first] = null_recorded_.try_emplace(account, now);
  if (first) return true;
  // Often enough that the journal tells when the account was last heard to within half its
  // limit (what a restart takes its silence from), rarely enough for thousands of panels.
  bool due = supervision.overdue;
  if (supervision.limit) {
    const auto interval = std::max<std::chrono::steady_clock::duration>(
        std::chrono::minutes(*supervision.limit) / 2, kLeastNullRecordInterval);
    due = due || now - last->second >= interval;
  }
  if (due) last->second = now;
  return due;
}

void Dc09Relay::CancelAll() {
  alarms_.CancelAll();
  others_.CancelAll();
}

void Dc09Relay::Stop() {
  alarms_.Stop();
  others_.Stop();
}

void Dc09Relay::WaitIdle() const {
  alarms_.WaitIdle();
  others_.WaitIdle();
}

}  // namespace gateway
