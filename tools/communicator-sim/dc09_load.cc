/*
 * Runs a load in which each connection acts as a panel with at most one message outstanding. Each
 * Slot goes from idle, through opening when its connection must be reopened, to waiting, and back
 * to idle. An idle slot whose next_send has come sends the next message from LoadMessages. A
 * waiting slot is polled until judge finds a reply, a close or the time-out, and settle then
 * records the verdict and schedules the next send one period on. After the sending time the loop
 * only waits out the slots still waiting or opening.
 */
#include "communicator-sim/dc09_load.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>

#include "communicator-sim/dc09_link.h"
#include "communicator-sim/dc09_reply_check.h"
#include "communicator-sim/line_mix.h"

namespace gateway {

namespace {

using Steady = std::chrono::steady_clock;

constexpr auto kOpenTimeout = std::chrono::milliseconds(5000);

double Milliseconds(Steady::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Rounded up, so poll does not wake before `when`, and capped at a minute to fit poll's int
// timeout.
int MillisecondsUntil(Steady::time_point when, Steady::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return static_cast<int>(std::min<long long>(left, 60'000));
}

// Pads with leading zeros: Digits(7, 3) is "007".
std::string Digits(std::size_t value, int width) {
  std::string text = std::to_string(value);
  if (text.size() < static_cast<std::size_t>(width)) text.insert(0, width - text.size(), '0');
  return text;
}

enum class State { kIdle, kOpening, kWaiting };

// One panel's connection.
struct Slot {
  Slot(const sockaddr_in& receiver, bool udp) : link(receiver, udp) {}
  Dc09Link link;
  State state = State::kIdle;
  // next_send is used while idle; started is the time for the opening's or the reply's deadline.
  Steady::time_point next_send;  // while idle
  Steady::time_point started;    // of the opening, or of the message's send
  std::string id;
  SentMessage sent;
};

}  // namespace

// At least one connection, so the modulo in Next never divides by zero; one sequence per account,
// one turn counter per connection.
LoadMessages::LoadMessages(const Dc09Plan& plan, int connections)
    : plan_(plan),
      connections_(static_cast<std::size_t>(std::max(connections, 1))),
      engine_(plan.seed),
      seqs_(plan.account_count, plan.message.seq),
      turn_(connections_, 0) {}

Dc09Message LoadMessages::Next(int connection) {
  Dc09Message message = plan_.message;
  const auto c = static_cast<std::size_t>(connection) % connections_;
  const std::size_t accounts = seqs_.size();
  // Connection c takes accounts c, c+N, c+2N and so on; with 3 connections and 7 accounts,
  // connection 1 uses 1, 4, then 7 is past the end, so it starts again at 1. With more connections
  // than accounts, connection c shares account c % accounts.
  std::size_t account = c + turn_[c] * connections_;
  if (account >= accounts) {
    turn_[c] = 0;
    account = c % accounts;
  }
  ++turn_[c];
  message.account = NthAccount(plan_.message.account, account);
  message.seq = seqs_[account];
  seqs_[account] = NextSeq(seqs_[account]);

  const Dc09Mix& mix = plan_.mix;
  // A number drawn below the sum of the mix's weights picks the kind: with weights 8, 1 and 1,
  // draws 0 to 7 make a NULL, 8 an ADM-CID and 9 a SIA.
  const std::size_t draw = Draw(static_cast<std::size_t>(mix.null + mix.adm_cid + mix.sia));
  if (draw < static_cast<std::size_t>(mix.null)) {
    message.id = kNullId;
    message.event.clear();
  } else if (draw < static_cast<std::size_t>(mix.null + mix.adm_cid)) {
    message.id = kAdmCidId;
    if (!plan_.events.empty()) {
      message.event = plan_.events[Draw(plan_.events.size())];
    } else {
      const std::string code = kRandomCodes[Draw(std::size(kRandomCodes))];
      // A random code with a zone from 001 to 032.
      message.event = AdmCidEvent(code, "01", Digits(1 + Draw(32), 3));
    }
  } else {
    message.id = kSiaDcsId;
    message.event = !plan_.sia.empty()
                        ? plan_.sia
                        : std::string("Nri1/") + kLoadSiaCodes[Draw(std::size(kLoadSiaCodes))] +
                              std::to_string(1 + Draw(32));
  }
  return message;
}

Dc09Result RunDc09Load(const sockaddr_in& receiver, const Dc09Plan& plan, const LoadPlan& load,
                       const dc09::Clock& clock, dc09::PadSource& pad) {
  Dc09Result result;
  const Dc09Expectation expected = ExpectedReply(plan);
  result.expected = expected;
  // Without a connection, a rate or an account nothing is sent, and the result carries only the
  // expectation.
  if (load.connections <= 0 || load.rate <= 0 || plan.account_count == 0) return result;

  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Dc09Link*> links;
  for (int c = 0; c < load.connections; ++c) {
    slots.push_back(std::make_unique<Slot>(receiver, plan.udp));
    links.push_back(&slots.back()->link);
  }
  OpenLinks(links, kOpenTimeout);
  LoadMessages messages(plan, load.connections);

  // Each connection sends at its share of the rate; their first messages are spread over one
  // period so that the load is even from the start.
  const auto gap =
      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(1.0 / load.rate));
  const auto period = gap * load.connections;
  const auto start = Steady::now();
  const auto stop_sending = start + load.duration;
  for (int c = 0; c < load.connections; ++c) slots[c]->next_send = start + gap * c;

  const auto settle = [&](Slot& slot, Dc09Verdict verdict, const std::string& detail,
                          Steady::time_point now) {
    const bool as_expected = AsExpected(verdict, expected);
    result.statistics.Add(slot.id, verdict, as_expected, Milliseconds(now - slot.started));
    if (!as_expected && result.first_unexpected.empty()) {
      result.first_unexpected = std::string(Dc09VerdictName(verdict)) +
                                (detail.empty() ? "" : " (" + detail + ")") + " to " + slot.id +
                                " #" + slot.sent.head.account + " seq " + slot.sent.head.seq;
    }
    slot.state = State::kIdle;
    // A slot keeps to its schedule, but one whose verdict came after its next send time sends at
    // once, without catching up on missed sends.
    slot.next_send = std::max(slot.next_send + period, now);
  };
  const auto send = [&](Slot& slot, int connection) {
    const Dc09Message message = messages.Next(connection);
    const BuiltMessage built =
        BuildMessage(message, plan.style, plan.key, PanelTime(plan, clock), pad);
    slot.id = message.id;
    slot.sent = {built.head, plan.style.crc_form, plan.key, plan.local_time};
    slot.started = Steady::now();
    // A failed send is judged at once as an error, and the slot stays idle.
    if (slot.link.Send(built.frame)) {
      slot.state = State::kWaiting;
    } else {
      settle(slot, Dc09Verdict::kError, slot.link.Failure(), Steady::now());
    }
  };
  // A connection that cannot be opened fails the message that was to go on it.
  const auto fail = [&](Slot& slot, int connection, Steady::time_point now) {
    // A message is still drawn, so the account's sequence moves on as if it were sent, and its
    // head fills the first_unexpected text.
    const Dc09Message message = messages.Next(connection);
    slot.id = message.id;
    slot.sent.head = {SeqText(message.seq), message.receiver, message.line, message.account};
    settle(slot, Dc09Verdict::kError, slot.link.Failure(), now);
  };
  // The verdict of a waiting slot, once there is one.
  const auto judge = [&](Slot& slot, Steady::time_point now) {
    // One reply judges the message; anything more that arrives is dropped as late before the
    // slot's next send.
    if (std::optional<ReplyPiece> reply = slot.link.NextReply()) {
      const ReplyCheck check = CheckReply(slot.sent, *reply, clock);
      settle(slot, check.verdict, check.detail, now);
      return;
    }
    const bool closed = slot.link.Closed();
    // Open and not yet timed out: the slot keeps waiting.
    if (!closed && now < slot.started + load.timeout) return;
    // Bytes held that never made a reply make the message bad, whether the link closed or the time
    // ran out.
    if (std::optional<ReplyPiece> rest = slot.link.RestOfReply()) {
      settle(slot, Dc09Verdict::kBad, rest->why, now);
    } else if (closed) {
      // A closed UDP link means its port refused the datagram, which counts as an error, not a
      // close.
      settle(
          slot, plan.udp ? Dc09Verdict::kError : Dc09Verdict::kClosed,
          slot.link.Failure().empty() ? "the receiver closed the connection" : slot.link.Failure(),
          now);
    } else {
      settle(slot, Dc09Verdict::kSilent,
             "no reply within " + std::to_string(load.timeout.count()) + " ms", now);
    }
  };

  std::vector<pollfd> watched;
  std::vector<std::size_t> watched_slots;
  for (;;) {
    auto now = Steady::now();
    for (std::size_t c = 0; c < slots.size(); ++c) {
      Slot& slot = *slots[c];
      if (slot.state != State::kIdle || slot.next_send > now || now >= stop_sending) continue;
      // Replies that arrived while the slot was idle answer messages already judged, so they count
      // as late.
      slot.link.Receive();
      for (std::size_t late = slot.link.DropReplies(); late > 0; --late) {
        result.statistics.AddLate();
      }
      if (slot.link.IsOpen()) {
        send(slot, static_cast<int>(c));
        continue;
      }
      // The receiver closed this connection: open another, as a panel would.
      slot.started = now;
      if (!slot.link.BeginOpen().empty()) {
        fail(slot, static_cast<int>(c), Steady::now());
      } else if (slot.link.Opening()) {
        slot.state = State::kOpening;
      } else {
        send(slot, static_cast<int>(c));
      }
    }

    now = Steady::now();
    // Past the sending time only the outstanding replies are waited for.
    auto wake = now < stop_sending ? stop_sending : now + std::chrono::minutes(1);
    watched.clear();
    watched_slots.clear();
    for (std::size_t c = 0; c < slots.size(); ++c) {
      Slot& slot = *slots[c];
      if (slot.state == State::kWaiting) {
        // POLLOUT only while bytes of the frame are still unsent.
        const short events = static_cast<short>(POLLIN | (slot.link.Unsent() ? POLLOUT : 0));
        watched.push_back({slot.link.Descriptor(), events, 0});
        watched_slots.push_back(c);
        wake = std::min(wake, slot.started + load.timeout);
      } else if (slot.state == State::kOpening) {
        watched.push_back({slot.link.Descriptor(), POLLOUT, 0});
        watched_slots.push_back(c);
        wake = std::min(wake, slot.started + kOpenTimeout);
      } else if (slot.next_send < stop_sending) {
        wake = std::min(wake, slot.next_send);
      }
    }
    // The sending time is over, and no slot is waiting or opening.
    if (watched.empty() && now >= stop_sending) break;
    int ready;
    do {
      ready = ::poll(watched.data(), watched.size(), MillisecondsUntil(wake, now));
    } while (ready < 0 && errno == EINTR);

    now = Steady::now();
    for (std::size_t w = 0; w < watched.size(); ++w) {
      const std::size_t c = watched_slots[w];
      Slot& slot = *slots[c];
      if (slot.state == State::kOpening) {
        // Not yet writable and its time not up: the slot is still opening.
        if (watched[w].revents == 0 && now < slot.started + kOpenTimeout) continue;
        if (slot.link.FinishOpen().empty()) {
          send(slot, static_cast<int>(c));
        } else {
          fail(slot, static_cast<int>(c), now);
        }
        continue;
      }
      if ((watched[w].revents & POLLOUT) != 0) slot.link.Flush();
      // Any event besides POLLOUT, a hang-up or error included, is read, since Receive is what
      // notices a close.
      if ((watched[w].revents & ~POLLOUT) != 0) slot.link.Receive();
      // Judged on every pass, even without an event, so a time-out is noticed when poll wakes at
      // its deadline.
      judge(slot, now);
    }
  }
  result.elapsed_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return result;
}

}  // namespace gateway
