/*
 * Floods a receiver with NULL messages at a steady rate over several links and never waits for a
 * reply before sending the next message. Run opens every link through OpenLinks and watches each
 * descriptor with epoll. Each pass of its loop does three things: SendDue sends what the rate has
 * made due, epoll_wait sleeps until the next message or sweep is due, and Take matches the replies
 * that arrived to waiting messages. A waiting message sits in its endpoint's deque and, under the
 * key its reply should echo, in by_key_. Settle judges it once, and Sweep turns messages past
 * load.timeout into silent ones. The loop ends once sending time is over and Outstanding() is
 * zero.
 */
#include "communicator-sim/dc09_flood.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "communicator-sim/dc09_link.h"
#include "communicator-sim/dc09_reply_check.h"
#include "dc09/hex.h"

namespace gateway {

namespace {

using Steady = std::chrono::steady_clock;

// Each link's whole time to connect in OpenLinks; a link still not open after it stays closed, and
// SendOne skips it.
constexpr auto kOpenTimeout = std::chrono::milliseconds(5000);
// Messages sent in one go before the replies are taken again, when the loop is behind.
constexpr std::size_t kBurst = 256;
// A TCP connection holding this much unsent takes no more messages: its receiver is not reading.
constexpr std::size_t kMaxUnsent = 1 << 20;
// How often waiting messages are looked at for their time-out.
constexpr auto kSweepEvery = std::chrono::milliseconds(5);

// As a double, so latencies below a millisecond keep their fraction.
double Milliseconds(Steady::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// A message sent and not yet removed from its endpoint; `settled` marks it judged, and Settle
// returns at once for a settled one, so a message reached by both a reply and a close counts once;
// `at` is its send time, for the latency and the time-out.
struct Waiting {
  std::string key;  // account and sequence, as EchoKey gives them
  SentMessage sent;
  Steady::time_point at;
  bool settled = false;
};

// `watched` tells Watch whether to add the descriptor to epoll or modify it; `watching_output` is
// whether EPOLLOUT was last asked for, compared with link.Unsent() so the registration changes
// only when that flips.
struct Endpoint {
  Endpoint(const sockaddr_in& receiver, bool udp) : link(receiver, udp) {}
  Dc09Link link;
  std::deque<Waiting> waiting;  // in the order sent; settled ones leave from the front
  bool watched = false;
  bool watching_output = false;
};

// Account "1234" and sequence "0007" give "1234/0007"; the message's head and the reply's echo are
// both keyed this way, so a lookup in by_key_ matches.
std::string KeyOf(std::string_view account, std::string_view seq) {
  return std::string(account) + "/" + std::string(seq);
}

// The account and sequence that a reply frame echoes; empty for one that echoes none.
std::string EchoKey(const ReplyPiece& reply) {
  // Junk carries no frame to read an echo from.
  if (reply.kind != ReplyPiece::Kind::kFrame) return {};
  const std::string_view frame = reply.bytes;
  // The ID's opening quote is taken at offset 7 when one is there, else at 9; the frame's last
  // byte is left out of the body.
  const std::size_t body_at = frame[7] == '"' ? 7 : 9;
  const std::string_view body = frame.substr(body_at, frame.size() - body_at - 1);
  // id_end is the ID's closing quote; four sequence characters must follow it. For a body
  // `"NULL"0007R0L0#1234[]`, id_end is 5, seq is "0007", and '#' is searched for from offset 10.
  const std::size_t id_end = body.find('"', 1);
  if (id_end == std::string_view::npos || body.size() < id_end + 5) return {};
  const std::string_view seq = body.substr(id_end + 1, 4);
  const std::size_t hash = body.find('#', id_end + 5);
  if (hash == std::string_view::npos) return {};
  std::size_t end = hash + 1;
  while (end < body.size() && dc09::IsHexDigit(body[end])) ++end;
  return KeyOf(body.substr(hash + 1, end - hash - 1), seq);
}

// Holds one run's state; the plan, load, clock and pad are held by reference and must outlive it.
class Flood {
 public:
  Flood(const sockaddr_in& receiver, const Dc09Plan& plan, const LoadPlan& load,
        const dc09::Clock& clock, dc09::PadSource& pad)
      : plan_(plan), load_(load), clock_(clock), pad_(pad), expected_(ExpectedReply(plan)) {
    // One endpoint per connection; each is a unique_ptr so its address, taken by Take's callers,
    // stays fixed as the vector grows.
    for (int c = 0; c < load.connections; ++c) {
      endpoints_.push_back(std::make_unique<Endpoint>(receiver, plan.udp));
    }
    for (std::size_t a = 0; a < plan.account_count; ++a) {
      accounts_.push_back(NthAccount(plan.message.account, a));
    }
    // Every account starts at the plan's sequence and counts its own from there.
    seqs_.assign(accounts_.size(), plan.message.seq);
    // The template sent every time: a NULL with no event, of which SendOne changes only the
    // account and the sequence.
    message_ = plan.message;
    message_.id = kNullId;
    message_.event.clear();
    // A failure leaves epoll_ at -1, which Run reports by throwing before anything is opened.
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  ~Flood() {
    if (epoll_ >= 0) ::close(epoll_);
  }
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;

  Dc09Result Run();

 private:
  void SendDue(Steady::time_point now);
  void SendOne();
  void Watch(std::size_t index);
  void Take(Endpoint& endpoint);
  void Settle(Waiting& waiting, Dc09Verdict verdict, const std::string& detail,
              Steady::time_point now);
  void Sweep(Steady::time_point now);
  // Every unsettled waiting message is either the entry of its key in by_key_ or counted in
  // unkeyed_, so the sum is what remains to be judged.
  std::size_t Outstanding() const { return by_key_.size() + unkeyed_; }

  const Dc09Plan& plan_;
  const LoadPlan& load_;
  const dc09::Clock& clock_;
  dc09::PadSource& pad_;
  const Dc09Expectation expected_;
  std::vector<std::unique_ptr<Endpoint>> endpoints_;
  std::vector<std::string> accounts_;
  std::vector<int> seqs_;
  Dc09Message message_;
  int epoll_ = -1;
  Steady::time_point start_;
  std::size_t sent_ = 0;
  std::size_t next_account_ = 0;
  std::size_t next_endpoint_ = 0;
  // Waiting messages by the key their reply will echo.
  std::unordered_map<std::string, Waiting*> by_key_;
  // Waiting messages whose key another waiting message took over (a sequence come round).
  std::size_t unkeyed_ = 0;
  // The keys of messages that got no reply in time: a reply that echoes one is late.
  std::unordered_set<std::string> timed_out_;
  Dc09Result result_;
};

// Registers the link's descriptor with its endpoint's index as the event data, so an event leads
// back to the endpoint. EPOLLOUT is asked for only while bytes are unsent, since a writable socket
// would otherwise wake the level-triggered wait on every pass.
void Flood::Watch(std::size_t index) {
  Endpoint& endpoint = *endpoints_[index];
  const int fd = endpoint.link.Descriptor();
  // A closed link has no descriptor to watch.
  if (fd < 0) return;
  epoll_event event{};
  event.events = EPOLLIN | (endpoint.link.Unsent() ? EPOLLOUT : 0u);
  event.data.u64 = index;
  ::epoll_ctl(epoll_, endpoint.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
  endpoint.watched = true;
  endpoint.watching_output = endpoint.link.Unsent();
}

void Flood::Settle(Waiting& waiting, Dc09Verdict verdict, const std::string& detail,
                   Steady::time_point now) {
  if (waiting.settled) return;
  waiting.settled = true;
  // The key's entry is removed only when it still points at this message; otherwise a newer
  // message with the same key took the entry, and this one was counted in unkeyed_.
  const auto keyed = by_key_.find(waiting.key);
  if (keyed != by_key_.end() && keyed->second == &waiting) {
    by_key_.erase(keyed);
  } else {
    --unkeyed_;
  }
  const bool as_expected = AsExpected(verdict, expected_);
  result_.statistics.Add(kNullId, verdict, as_expected, Milliseconds(now - waiting.at));
  // Only the first unexpected verdict is kept: the verdict's name, the detail in parentheses, then
  // the account and sequence.
  if (!as_expected && result_.first_unexpected.empty()) {
    result_.first_unexpected = std::string(Dc09VerdictName(verdict)) +
                               (detail.empty() ? "" : " (" + detail + ")") + " to #" +
                               waiting.sent.head.account + " seq " + waiting.sent.head.seq;
  }
}

void Flood::SendOne() {
  // The next link that can take a message: a closed one, or one whose receiver does not read,
  // is skipped.
  Endpoint* endpoint = nullptr;
  std::size_t index = 0;
  // Round robin from next_endpoint_, with at most one try per endpoint, so a pass over all of them
  // that finds none open with room gives up.
  for (std::size_t tries = 0; tries < endpoints_.size() && endpoint == nullptr; ++tries) {
    index = next_endpoint_++ % endpoints_.size();
    const Dc09Link& link = endpoints_[index]->link;
    if (link.IsOpen() && link.UnsentBytes() < kMaxUnsent) endpoint = endpoints_[index].get();
  }
  // The account and its sequence advance, and sent_ grows, even when no link takes the message, so
  // SendDue's pace holds and the failure counts as a message sent.
  const std::size_t account = next_account_++ % accounts_.size();
  message_.account = accounts_[account];
  message_.seq = seqs_[account];
  seqs_[account] = NextSeq(seqs_[account]);
  ++sent_;
  if (endpoint == nullptr) {
    result_.statistics.Add(kNullId, Dc09Verdict::kError, false, 0);
    if (result_.first_unexpected.empty()) {
      result_.first_unexpected =
          "error (no link could take the message: each is closed, or its receiver has left 1 MiB "
          "unread)";
    }
    return;
  }
  const BuiltMessage built =
      BuildMessage(message_, plan_.style, plan_.key, PanelTime(plan_, clock_), pad_);
  const auto now = Steady::now();
  // Send closes the link when it fails, so no reply can come for anything waiting on it: those are
  // settled as errors with the link's failure, and the new message is counted directly.
  if (!endpoint->link.Send(built.frame)) {
    result_.statistics.Add(kNullId, Dc09Verdict::kError, false, 0);
    if (result_.first_unexpected.empty()) {
      result_.first_unexpected = "error (" + endpoint->link.Failure() + ")";
    }
    for (Waiting& waiting : endpoint->waiting) {
      Settle(waiting, Dc09Verdict::kError, endpoint->link.Failure(), now);
    }
    return;
  }
  // std::deque's push_back keeps references to existing elements valid, and pop_front drops only
  // the front one, so the pointers held in by_key_ stay good while their messages are in the
  // deque.
  endpoint->waiting.push_back({KeyOf(built.head.account, built.head.seq),
                               {built.head, plan_.style.crc_form, plan_.key, plan_.local_time},
                               now,
                               false});
  Waiting& waiting = endpoint->waiting.back();
  // An entry already present means the account's sequence came round while an older message still
  // waits; the older one moves to the unkeyed_ count.
  Waiting*& keyed = by_key_[waiting.key];
  if (keyed != nullptr) ++unkeyed_;  // the older one is left to the time-out or a NAK
  keyed = &waiting;
  // Watch is called again only when the link's unsent state has flipped.
  if (endpoint->link.Unsent() != endpoint->watching_output) Watch(index);
}

void Flood::SendDue(Steady::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  // Messages due so far, plus one so that one goes at the start; at 1000 a second and 12.3 ms in,
  // due is 13, and with 5 sent 8 more go, up to kBurst.
  const auto due = static_cast<std::size_t>(elapsed * plan_.null_flood_rate) + 1;
  for (std::size_t burst = 0; sent_ < due && burst < kBurst; ++burst) SendOne();
}

void Flood::Take(Endpoint& endpoint) {
  // Reads all the link has; one time point then serves every reply taken in this pass.
  endpoint.link.Receive();
  const auto now = Steady::now();
  while (std::optional<ReplyPiece> reply = endpoint.link.NextReply()) {
    Waiting* waiting = nullptr;
    const std::string key = EchoKey(*reply);
    if (!key.empty()) {
      if (const auto found = by_key_.find(key); found != by_key_.end()) {
        waiting = found->second;
      } else if (timed_out_.erase(key) > 0) {
        result_.statistics.AddLate();
        continue;
      }
    }
    // A reply that echoes nothing (a NAK), or that echoes what no message sent, is judged
    // against the oldest message waiting on its link.
    for (auto oldest = endpoint.waiting.begin();
         waiting == nullptr && oldest != endpoint.waiting.end(); ++oldest) {
      if (!oldest->settled) waiting = &*oldest;
    }
    // Nothing waits on this link, so the reply answers nothing still outstanding.
    if (waiting == nullptr) {
      result_.statistics.AddLate();
      continue;
    }
    // A reply matched to the oldest message can still be judged bad by CheckReply against that
    // message's head.
    const ReplyCheck check = CheckReply(waiting->sent, *reply, clock_);
    Settle(*waiting, check.verdict, check.detail, now);
  }
  // Bytes held that never made a reply turn every waiting message bad with their reason; without
  // them each is closed.
  if (endpoint.link.Closed()) {
    const std::optional<ReplyPiece> rest = endpoint.link.RestOfReply();
    const std::string why = rest                              ? rest->why
                            : endpoint.link.Failure().empty() ? "the receiver closed the connection"
                                                              : endpoint.link.Failure();
    for (Waiting& waiting : endpoint.waiting) {
      Settle(waiting, rest ? Dc09Verdict::kBad : Dc09Verdict::kClosed, why, now);
    }
    endpoint.watched = false;  // closing the descriptor took it out of the epoll set
  }
  // Only settled messages at the front leave; one unsettled message keeps those behind it in the
  // deque until Sweep or a reply reaches it.
  while (!endpoint.waiting.empty() && endpoint.waiting.front().settled) {
    endpoint.waiting.pop_front();
  }
}

// Within each endpoint the deque is in send order, so the first message not yet due ends the sweep
// of that endpoint.
void Flood::Sweep(Steady::time_point now) {
  const std::string why = "no reply within " + std::to_string(load_.timeout.count()) + " ms";
  for (auto& endpoint : endpoints_) {
    auto& waiting = endpoint->waiting;
    while (!waiting.empty() &&
           (waiting.front().settled || waiting.front().at + load_.timeout <= now)) {
      if (!waiting.front().settled) {
        // Recorded before Settle, so a reply arriving after the time-out is counted as late rather
        // than matched.
        timed_out_.insert(waiting.front().key);
        Settle(waiting.front(), Dc09Verdict::kSilent, why, now);
      }
      waiting.pop_front();
    }
  }
}

Dc09Result Flood::Run() {
  result_.expected = expected_;
  if (epoll_ < 0) throw std::runtime_error("epoll_create1 failed");
  std::vector<Dc09Link*> links;
  for (auto& endpoint : endpoints_) links.push_back(&endpoint->link);
  // Links that fail to open stay closed; Watch skips them, and SendOne does not pick them.
  OpenLinks(links, kOpenTimeout);
  for (std::size_t i = 0; i < endpoints_.size(); ++i) Watch(i);

  // The clock starts after opening, so connection time is not part of the rate.
  start_ = Steady::now();
  const auto stop_sending = start_ + load_.duration;
  auto last_send = start_;
  auto next_sweep = start_ + kSweepEvery;
  std::vector<epoll_event> events(256);
  for (;;) {
    auto now = Steady::now();
    if (now < stop_sending) {
      SendDue(now);
      // Marks the last pass that sent, for sending_seconds.
      last_send = Steady::now();
    } else if (Outstanding() == 0) {
      break;
    }
    now = Steady::now();
    // Until the next message is due; after the sending, until the next look at time-outs.
    Steady::time_point wake = next_sweep;
    if (now < stop_sending) {
      // The time at which SendDue's due count passes sent_: with 13 sent at 1000 a second, 13 ms
      // after the start.
      const auto next_due =
          start_ + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(
                       static_cast<double>(sent_) / plan_.null_flood_rate));
      wake = std::min(wake, next_due);
    }
    // Rounded up, so the wait does not end just before `wake` and spin with zero timeouts.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(wake - now, Steady::duration::zero()));
    int ready = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()),
                             static_cast<int>(wait.count()));
    // On EINTR ready is negative, so no events are handled and the loop goes round again.
    if (ready < 0 && errno != EINTR) throw std::runtime_error("epoll_wait failed");
    for (int e = 0; e < ready; ++e) {
      const std::size_t index = events[e].data.u64;
      Endpoint& endpoint = *endpoints_[index];
      // A writable link is flushed, then re-watched if it now has nothing unsent, or still has
      // bytes while EPOLLOUT was not being watched.
      if ((events[e].events & EPOLLOUT) != 0) {
        endpoint.link.Flush();
        if (endpoint.link.IsOpen() && endpoint.link.Unsent() != endpoint.watching_output) {
          Watch(index);
        }
      }
      // Every ready endpoint is read, hang-ups and errors included, since Receive is what notices
      // a close.
      Take(endpoint);
    }
    now = Steady::now();
    if (now >= next_sweep) {
      Sweep(now);
      next_sweep = now + kSweepEvery;
    }
  }
  const auto end = Steady::now();
  result_.elapsed_seconds = std::chrono::duration<double>(end - start_).count();
  result_.sending_seconds = std::chrono::duration<double>(last_send - start_).count();
  // Returns an empty result when nothing could be sent: its expectation is left at kAck and it has
  // no figures.
  return std::move(result_);
}

}  // namespace

Dc09Result RunNullFlood(const sockaddr_in& receiver, const Dc09Plan& plan, const LoadPlan& load,
                        const dc09::Clock& clock, dc09::PadSource& pad) {
  if (plan.null_flood_rate <= 0 || load.connections <= 0 || plan.account_count == 0) return {};
  Flood flood(receiver, plan, load, clock, pad);
  return flood.Run();
}

}  // namespace gateway
