/*
 * Drives the gateway in two modes. RunSequence sends lines one at a time on one channel: it
 * ensures the channel is open, sends, then polls until Collect yields an outcome or the deadline
 * hands it to Expire. RunLoad keeps one Slot per connection, cycling idle, opening, waiting and
 * back to idle, and runs one poll loop over all of them. OpenAll opens the slots at a paced rate
 * before timing starts. Each outcome goes into RunStatistics with its latency from the slot's or
 * line's start.
 */
#include "communicator-sim/sim_runner.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "communicator-sim/communicator_link.h"

namespace gateway {

namespace {

using Clock = std::chrono::steady_clock;

// How long opening a connection may take: long enough for the connection request to be
// repeated after the gateway's backlog dropped it.
constexpr auto kOpenTimeout = std::chrono::milliseconds(5000);
constexpr auto kOpenPace = std::chrono::milliseconds(1);

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// Whole milliseconds until `when`, rounded up so that a wait never ends before it.
int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  // A due or past time gives 0, so poll only checks readiness without waiting.
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  // Capped at a minute so the cast to int stays in range; callers recompute the wait after each
  // poll.
  return static_cast<int>(std::min<long long>(left, 60'000));
}

int Poll(pollfd* watched, std::size_t count, int timeout_ms) {
  int ready;
  do {
    // Retries only when a signal interrupts poll. Other errors return -1, and the callers just
    // recheck their clocks.
    ready = ::poll(watched, count, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

// Idle waits for next_send. Opening has an open begun but unfinished, watched for writability.
// Waiting has a sent line, watched for input until the plan's timeout.
enum class State { kIdle, kOpening, kWaiting };

// One connection of a load.
struct Slot {
  explicit Slot(const sockaddr_in& gateway) : link(gateway) {}
  CommunicatorLink link;
  State state = State::kIdle;
  Clock::time_point next_send;  // while idle
  Clock::time_point started;    // of the opening, or of the line's send
};

// Opens the connections before the timed part, one per kOpenPace: a burst would overflow the
// gateway's short backlog, and each connection request dropped there is repeated only a second
// later. A connection that cannot be opened is tried again when its first line is due.
void OpenAll(std::vector<std::unique_ptr<Slot>>& slots) {
  std::size_t begun = 0;
  auto next_begin = Clock::now();
  std::vector<pollfd> watched;
  std::vector<Slot*> watched_slots;
  for (;;) {
    auto now = Clock::now();
    // At most one open begins per pass, and the next waits for next_begin, which spaces the opens
    // kOpenPace apart.
    if (begun < slots.size() && next_begin <= now) {
      Slot& slot = *slots[begun++];
      slot.started = now;
      // An open that fails or completes at once leaves the slot idle; only one still in progress
      // is watched.
      if (slot.link.BeginOpen().empty() && slot.link.Opening()) slot.state = State::kOpening;
      next_begin = now + kOpenPace;
    }
    // Once all opens have begun, only the pending opens' own timeouts bound the wait.
    auto wake = begun < slots.size() ? next_begin : now + kOpenTimeout;
    watched.clear();
    watched_slots.clear();
    for (auto& slot : slots) {
      if (slot->state != State::kOpening) continue;
      watched.push_back({slot->link.Descriptor(), POLLOUT, 0});
      watched_slots.push_back(slot.get());
      wake = std::min(wake, slot->started + kOpenTimeout);
    }
    // Returns once every open has begun and none is pending.
    if (watched.empty() && begun == slots.size()) return;
    Poll(watched.data(), watched.size(), MillisecondsUntil(wake, now));
    now = Clock::now();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      Slot& slot = *watched_slots[i];
      // A socket not yet writable waits until its own timeout. Otherwise FinishOpen's result is
      // ignored, and the slot goes idle either way.
      if (watched[i].revents == 0 && now < slot.started + kOpenTimeout) continue;
      slot.link.FinishOpen();
      slot.state = State::kIdle;
    }
  }
}

}  // namespace

RunResult RunSequence(const sockaddr_in& gateway, const std::vector<std::string>& lines,
                      const SequencePlan& plan,
                      const std::function<void(const Exchange&)>& report) {
  CommunicatorLink link(gateway);
  return RunSequence(link, lines, plan, report);
}

RunResult RunSequence(LineChannel& channel, const std::vector<std::string>& lines,
                      const SequencePlan& plan,
                      const std::function<void(const Exchange&)>& report) {
  RunResult result;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // There is no pause before the first line; the interval runs from one outcome to the next
    // send.
    if (i > 0 && plan.interval.count() > 0) std::this_thread::sleep_for(plan.interval);
    Exchange exchange;
    exchange.index = i + 1;
    exchange.line = lines[i];
    // Set before Ensure, so a failed open's latency covers the time spent trying.
    auto sent_at = Clock::now();
    exchange.detail = channel.Ensure(kOpenTimeout);
    if (exchange.detail.empty()) {
      // Reset after a good Ensure, so a sent line's latency leaves out the opening.
      sent_at = Clock::now();
      if (channel.Send(lines[i])) {
        const auto deadline = sent_at + plan.timeout;
        for (;;) {
          pollfd watched{channel.Descriptor(), POLLIN, 0};
          // Readiness only wakes the loop. While Collect gives no outcome, poll runs again with
          // the time left, until the deadline lets Expire decide.
          Poll(&watched, 1, MillisecondsUntil(deadline, Clock::now()));
          if (const auto outcome = channel.Collect()) {
            exchange.outcome = *outcome;
            break;
          }
          if (Clock::now() >= deadline) {
            exchange.outcome = channel.Expire();
            break;
          }
        }
      } else {
        exchange.detail = "send failed";
      }
    }
    // After an Ensure or send failure the outcome stays kError from the Exchange default, and it
    // still counts in the statistics.
    exchange.latency_ms = Milliseconds(Clock::now() - sent_at);
    exchange.reply = channel.Reply();
    result.statistics.Add(exchange.outcome, exchange.latency_ms);
    if (report) report(exchange);
  }
  result.elapsed_seconds = Seconds(Clock::now() - start);
  return result;
}

RunResult RunLoad(const sockaddr_in& gateway, const std::vector<std::string>& lines,
                  const LoadPlan& plan) {
  RunResult result;
  // With no lines, no connections or no rate, the result has empty statistics and elapsed 0.
  if (lines.empty() || plan.connections <= 0 || plan.rate <= 0) return result;

  std::vector<std::unique_ptr<Slot>> slots;
  for (int c = 0; c < plan.connections; ++c) slots.push_back(std::make_unique<Slot>(gateway));
  OpenAll(slots);

  // Each connection sends at its share of the rate; their first lines are spread over one
  // period so that the load is even from the start.
  const auto gap =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / plan.rate));
  // For example, rate 200 over 4 connections gives a gap of 5 ms and a period of 20 ms. Each
  // connection then sends every 20 ms, and their first lines start 5 ms apart.
  const auto period = gap * plan.connections;
  const auto start = Clock::now();
  const auto stop_sending = start + plan.duration;
  for (int c = 0; c < plan.connections; ++c) slots[c]->next_send = start + gap * c;

  std::size_t next_line = 0;
  // next_send moves on by whole periods to keep the schedule. An outcome known after the next due
  // time resets it to now, so a late slot sends once at once rather than in a burst.
  const auto settle = [&](Slot& slot, ReplyOutcome outcome, Clock::time_point now) {
    result.statistics.Add(outcome, Milliseconds(now - slot.started));
    slot.state = State::kIdle;
    slot.next_send = std::max(slot.next_send + period, now);
  };
  const auto send = [&](Slot& slot) {
    slot.started = Clock::now();
    // Lines go round-robin over all connections together, wrapping to the start.
    if (slot.link.Send(lines[next_line++ % lines.size()])) {
      slot.state = State::kWaiting;
    } else {
      settle(slot, ReplyOutcome::kError, Clock::now());
    }
  };
  std::vector<pollfd> watched;
  std::vector<Slot*> watched_slots;
  for (;;) {
    auto now = Clock::now();
    for (auto& slot : slots) {
      // Only idle, due slots send, and none from stop_sending on.
      if (slot->state != State::kIdle || slot->next_send > now || now >= stop_sending) continue;
      if (slot->link.Refresh()) {
        send(*slot);
        continue;
      }
      // The gateway closed this connection: open another, as a communicator would.
      slot->started = now;
      // An open failing at once counts as an error line; one completing at once sends straight
      // away.
      if (!slot->link.BeginOpen().empty()) {
        settle(*slot, ReplyOutcome::kError, Clock::now());
      } else if (slot->link.Opening()) {
        slot->state = State::kOpening;
      } else {
        send(*slot);
      }
    }

    now = Clock::now();
    // Past the sending time only the outstanding replies are waited for.
    auto wake = now < stop_sending ? stop_sending : now + std::chrono::minutes(1);
    watched.clear();
    watched_slots.clear();
    // A slot in flight shortens the wait to its own deadline. An idle slot does so only if it is
    // still due before stop_sending, since later ones never send.
    for (auto& slot : slots) {
      if (slot->state == State::kWaiting) {
        watched.push_back({slot->link.Descriptor(), POLLIN, 0});
        watched_slots.push_back(slot.get());
        wake = std::min(wake, slot->started + plan.timeout);
      } else if (slot->state == State::kOpening) {
        watched.push_back({slot->link.Descriptor(), POLLOUT, 0});
        watched_slots.push_back(slot.get());
        wake = std::min(wake, slot->started + kOpenTimeout);
      } else if (slot->next_send < stop_sending) {
        wake = std::min(wake, slot->next_send);
      }
    }
    // The loop ends only when sending time is over and no slot is waiting or opening.
    if (watched.empty() && now >= stop_sending) break;
    Poll(watched.data(), watched.size(), MillisecondsUntil(wake, now));

    now = Clock::now();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      Slot& slot = *watched_slots[i];
      if (slot.state == State::kOpening) {
        // A pending open is finished on writability or at its timeout. On success the slot sends
        // the line it was due for; on failure that line counts as an error.
        if (watched[i].revents == 0 && now < slot.started + kOpenTimeout) continue;
        if (slot.link.FinishOpen().empty()) {
          send(slot);
        } else {
          settle(slot, ReplyOutcome::kError, now);
        }
        continue;
      }
      std::optional<ReplyOutcome> outcome;
      // Collect runs only when poll flagged the descriptor. Without an outcome, the timeout still
      // lets Expire settle the slot.
      if (watched[i].revents != 0) outcome = slot.link.Collect();
      if (!outcome && now >= slot.started + plan.timeout) outcome = slot.link.Expire();
      if (outcome) settle(slot, *outcome, now);
    }
  }
  // start was taken after OpenAll, so opening time is not in the elapsed seconds.
  result.elapsed_seconds = Seconds(Clock::now() - start);
  return result;
}

}  // namespace gateway
