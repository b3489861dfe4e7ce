/*
 * Client side of a receiving station for the end-to-end tests. Peer holds one loopback TCP
 * connection: it sends a line and collects the reply until a deadline, or until a short tail after
 * the reply's first bytes. RunStation spreads a list of lines over several client threads that
 * share a line index, and each thread keeps its connection while replies are acknowledged.
 * SendOnFreshConnection does one exchange on a new connection, and ReceiverLine and DistinctLines
 * build the lines that are sent.
 */
#include "e2e/station.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace gateway::e2e {
namespace {

// After the first byte of a reply, how long further bytes of the same reply may take.
constexpr auto kReplyTail = std::chrono::milliseconds(5);

// Rounded up so a wait never ends before the deadline, and clamped at zero for poll: 2.3 ms left
// gives 3, and a passed deadline gives 0, so poll returns at once.
int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Shared by every thread of every RunStation call and starting at 1, so each opened connection
// gets its own serial.
std::atomic<int> next_connection{1};

}  // namespace

// On a failed connect the socket is closed before the throw, because a constructor that throws
// runs no destructor. TCP_NODELAY lets a short line go out at once.
Peer::Peer(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    Close();
    throw std::runtime_error(std::string("connect: ") + std::strerror(error));
  }
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

Peer::~Peer() { Close(); }

bool Peer::Send(std::string_view bytes) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
  // the test process. A partial send counts as failure.
  const ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(bytes.size());
}

std::string Peer::AwaitReply(std::chrono::milliseconds limit, bool& closed) {
  closed = false;
  std::string reply;
  auto deadline = Clock::now() + limit;
  for (;;) {
    pollfd watched{fd_, POLLIN, 0};
    const int ready = poll(&watched, 1, MillisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return reply;
    char buffer[4096];
    const ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      closed = true;  // an orderly end or a reset
      return reply;
    }
    // The deadline moves only at the first bytes: with a 5 s limit and bytes at 40 ms, the call
    // returns by about 45 ms, and later bytes do not extend it.
    if (reply.empty()) deadline = Clock::now() + kReplyTail;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
}

void Peer::HalfClose() { shutdown(fd_, SHUT_WR); }

void Peer::Reset() {
  // A zero linger makes close send a reset instead of an orderly end.
  const linger abortive{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  Close();
}

void Peer::Close() {
  if (fd_ >= 0) close(fd_);
  // Setting -1 means a later Close, such as the destructor's after Reset, closes nothing.
  fd_ = -1;
}

std::vector<LineResult> RunStation(const std::vector<std::string>& lines, const StationPlan& plan) {
  std::vector<LineResult> results(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) results[i].line = lines[i];
  std::atomic<std::size_t> next_line{0};
  const auto client = [&] {
    std::unique_ptr<Peer> peer;
    int serial = 0;
    int lines_on_connection = 0;
    LineResult* previous = nullptr;
    for (;;) {
      // The atomic index hands each line to exactly one thread.
      const std::size_t index = next_line++;
      // Lines left untaken when keep_going says stop keep their default outcome.
      if (index >= lines.size() || (plan.keep_going && !plan.keep_going())) return;
      LineResult& result = results[index];
      if (peer) {
        bool closed = false;
        // Bytes that arrive after the previous reply was judged belong to that line, so its reply
        // is extended and judged again, and the connection is dropped.
        const std::string early = peer->Pending(closed);
        if (!early.empty() && previous != nullptr) {
          previous->reply += early;
          previous->outcome = Judge(previous->reply, false);
        }
        if (closed || !early.empty() || lines_on_connection >= plan.lines_per_connection) {
          peer.reset();
        }
      }
      if (!peer) {
        try {
          peer = std::make_unique<Peer>(plan.port);
        } catch (const std::runtime_error&) {
          result.outcome = ReplyOutcome::kError;
          result.sent = result.settled = Clock::now();
          continue;
        }
        serial = next_connection++;
        lines_on_connection = 0;
        previous = nullptr;
      }
      result.connection = serial;
      result.sent = Clock::now();
      ++lines_on_connection;
      if (!peer->Send(lines[index])) {
        result.outcome = ReplyOutcome::kError;
        result.settled = Clock::now();
        peer.reset();
        continue;
      }
      bool closed = false;
      result.reply = peer->AwaitReply(plan.reply_timeout, closed);
      result.settled = Clock::now();
      result.outcome = Judge(result.reply, closed);
      previous = &result;
      // Any outcome other than kAck ends the connection, so the next line starts on a fresh one.
      if (result.outcome != ReplyOutcome::kAck) peer.reset();
    }
  };
  std::vector<std::jthread> threads;
  for (int i = 0; i < plan.connections; ++i) threads.emplace_back(client);
  // Clearing the jthreads joins them, so every result is written before it is returned.
  threads.clear();
  return results;
}

// An empty string means connect or send failed, or nothing arrived within the limit.
std::string SendOnFreshConnection(int port, std::string_view line,
                                  std::chrono::milliseconds limit) {
  try {
    Peer peer(port);
    if (!peer.Send(line)) return "";
    bool closed = false;
    return peer.AwaitReply(limit, closed);
  } catch (const std::runtime_error&) {
    return "";
  }
}

// With account 1234, event E130, group 01, zone 005 and digit 0 this builds "5010 181234E13001005"
// followed by byte 0x14. Field lengths are not checked.
std::string ReceiverLine(std::string_view account, std::string_view event, std::string_view group,
                         std::string_view zone, char line_digit) {
  std::string line = "501";
  line += line_digit;
  line += " 18";
  line += account;
  line += event;
  line += group;
  line += zone;
  line += '\x14';
  return line;
}

// Accounts run 0001 to 9999 by index and then repeat. E602 comes in about one line in ten, and the
// other events come only from the first nine entries. Zones run 001 to 048, groups 01 to 16, and
// about a quarter of the lines get line digit 1.
std::vector<std::string> DistinctLines(int count, std::mt19937_64& random) {
  static const char* const kEvents[] = {"E130", "R130", "E110", "R110", "E401",
                                        "R401", "E301", "R301", "E120", "E602"};
  std::vector<std::string> lines;
  for (int i = 0; i < count; ++i) {
    char account[8];
    std::snprintf(account, sizeof account, "%04d", i % 9999 + 1);
    const bool periodic_test = random() % 10 == 0;
    const char* event = periodic_test ? "E602" : kEvents[random() % 9];
    char zone[8];
    std::snprintf(zone, sizeof zone, "%03d", static_cast<int>(random() % 48 + 1));
    char group[8];
    std::snprintf(group, sizeof group, "%02d", static_cast<int>(random() % 16 + 1));
    const char line_digit = random() % 4 == 0 ? '1' : '0';
    lines.push_back(ReceiverLine(account, event, group, zone, line_digit));
  }
  return lines;
}

}  // namespace gateway::e2e
