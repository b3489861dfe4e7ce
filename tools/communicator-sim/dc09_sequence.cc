#include "communicator-sim/dc09_sequence.h"

#include <poll.h>

#include <cerrno>
#include <thread>

#include "communicator-sim/dc09_link.h"
#include "communicator-sim/dc09_reply_check.h"

namespace gateway {

namespace {

using Steady = std::chrono::steady_clock;

// As the Contact ID runs: long enough for a connection request the receiver's backlog dropped
// to be repeated.
constexpr auto kOpenTimeout = std::chrono::milliseconds(5000);

double Milliseconds(Steady::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Waits for a reply to the message just sent on `link` until `deadline`; fills the exchange's
// verdict, reply and detail.
void AwaitReply(Dc09Link& link, const SentMessage& sent, Steady::time_point deadline,
                const Dc09Plan& plan, const dc09::Clock& clock, Dc09Exchange& exchange) {
  for (;;) {
    if (std::optional<ReplyPiece> piece = link.NextReply()) {
      const ReplyCheck check = CheckReply(sent, *piece, clock);
      exchange.reply = piece->bytes;
      exchange.verdict = check.verdict;
      exchange.detail = check.detail;
      return;
    }
    const bool closed = link.Closed();
    const auto now = Steady::now();
    if (closed || now >= deadline) {
      if (std::optional<ReplyPiece> rest = link.RestOfReply()) {
        exchange.reply = rest->bytes;
        exchange.verdict = Dc09Verdict::kBad;
        exchange.detail = rest->why;
      } else if (closed) {
        // A UDP socket is never closed; its datagram was refused by the receiver's port.
        exchange.verdict = plan.udp ? Dc09Verdict::kError : Dc09Verdict::kClosed;
        exchange.detail =
            link.Failure().empty() ? "the receiver closed the connection" : link.Failure();
      } else {
        exchange.verdict = Dc09Verdict::kSilent;
        exchange.detail = "no reply within " + std::to_string(plan.timeout.count()) + " ms";
      }
      return;
    }
    pollfd watched{link.Descriptor(), static_cast<short>(POLLIN | (link.Unsent() ? POLLOUT : 0)),
                   0};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    int ready;
    do {
      ready = ::poll(&watched, 1, static_cast<int>(left));
    } while (ready < 0 && errno == EINTR);
    if ((watched.revents & POLLOUT) != 0) link.Flush();
    link.Receive();
  }
}

}  // namespace

Dc09Result RunDc09Sequence(const sockaddr_in& receiver, const Dc09Plan& plan,
                           const dc09::Clock& clock, dc09::PadSource& pad,
                           const std::function<void(const Dc09Exchange&)>& report) {
  Dc09Result result;
  Dc09Link link(receiver, plan.udp);
  const Dc09Expectation expected = ExpectedReply(plan);
  result.expected = expected;
  const std::vector<Dc09Message> messages = SequenceMessages(plan);
  const auto start = Steady::now();
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i > 0 && plan.interval.count() > 0) std::this_thread::sleep_for(plan.interval);
    const Dc09Message& message = messages[i];
    Dc09Exchange exchange;
    exchange.index = i + 1;
    exchange.id = message.id;
    exchange.expected = expected;
    link.Receive();
    for (std::size_t late = link.DropReplies(); late > 0; --late) result.statistics.AddLate();

    auto sent_at = Steady::now();
    exchange.detail = link.Ensure(kOpenTimeout);
    // Built once the link is open, so that its timestamp is the time of the send; built
    // without a link too, to show what could not be sent.
    const BuiltMessage built =
        BuildMessage(message, plan.style, plan.key, PanelTime(plan, clock), pad);
    exchange.frame = built.frame;
    if (exchange.detail.empty()) {
      sent_at = Steady::now();
      if (link.Send(built.frame)) {
        const SentMessage sent{built.head, plan.style.crc_form, plan.key, plan.local_time};
        AwaitReply(link, sent, sent_at + plan.timeout, plan, clock, exchange);
      } else {
        exchange.detail = link.Failure();
      }
    }
    exchange.latency_ms = Milliseconds(Steady::now() - sent_at);
    result.statistics.Add(exchange.id, exchange.verdict, AsExpected(exchange.verdict, expected),
                          exchange.latency_ms);
    if (report) report(exchange);
  }
  result.elapsed_seconds = std::chrono::duration<double>(Steady::now() - start).count();
  return result;
}

}  // namespace gateway
