// The DC-09 port's server on real loopback sockets: frames found in any split and answered on
// their own connection or to their datagram's source, from the handler or from another thread;
// how connections end (an over-long frame, the idle limit, the cap, a half close, a panel that
// reads nothing); binding; Stop and Start; a thousand idle connections and a full descriptor
// table without spinning.
#include "channels/dc09_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "channels/network_error.h"
#include "dc09/frame.h"
#include "fixtures/eventually.h"
#include "fixtures/loopback_client.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// Upper bound of every wait: reached only when something is broken.
constexpr auto kPatience = 10s;
// How long something that must not happen is given to happen.
constexpr auto kQuiet = 200ms;

std::string FrameOf(std::string_view body) { return dc09::FrameOf(body, dc09::CrcForm::kHex); }

const std::string kNullBody = R"("NULL"0000R0L0#1234[])";
const std::string kAlarmBody = R"("ADM-CID"0001R0L0#1234[#1234|1130 01 015])";
const std::string kReportBody = R"("SIA-DCS"0002R0L0#1234[#1234|NFA01])";
// Its CR comes after dc09::kMaxFrameBytes.
const std::string kOverlongFrame = FrameOf("\"NULL\"" + std::string(4090, 'x'));

// The answer the handler gives when it answers at once.
std::string ReplyTo(const dc09::Frame& frame) { return "<" + std::string(frame.Body()) + ">"; }
std::string ReplyTo(const std::string& body) { return "<" + body + ">"; }

// A panel's UDP socket on 127.0.0.1, on a port the system chooses.
class UdpPanel {
 public:
  UdpPanel() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address = Loopback(0);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error(std::string("udp: ") + std::strerror(errno));
    }
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~UdpPanel() { ::close(fd_); }
  UdpPanel(const UdpPanel&) = delete;
  UdpPanel& operator=(const UdpPanel&) = delete;

  int Port() const { return port_; }
  void SendTo(int port, std::string_view datagram) {
    const sockaddr_in to = Loopback(port);
    ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  // The next datagram that comes within `limit`.
  std::optional<std::string> Receive(std::chrono::milliseconds limit) {
    pollfd watched{fd_, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(got));
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  int fd_;
  int port_ = 0;
};

// One frame the server handed over.
struct Handed {
  std::string body;
  Dc09Peer peer;
};

// A server on 127.0.0.1 whose handler records every frame and, unless the test answers itself,
// answers it at once from inside the handler with reply_.
class Dc09ServerTest : public ::testing::Test {
 protected:
  ~Dc09ServerTest() override {
    // First, so that the handler, which uses server_, has ended before server_ goes.
    if (server_) server_->Stop();
  }

  void StartServer(Dc09Limits limits = {}, int port = 0) {
    server_ = std::make_unique<Dc09Server>(
        [this](const dc09::Frame& frame, const Dc09Peer& peer) {
          {
            std::lock_guard lock(mutex_);
            handed_.push_back({std::string(frame.Body()), peer});
          }
          if (reply_) server_->Answer(peer, reply_(frame));
        },
        limits);
    server_->Start("127.0.0.1", port);
  }
  int Port() const { return server_->LocalPort(); }

  std::vector<Handed> Frames() const {
    std::lock_guard lock(mutex_);
    return handed_;
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const Handed& handed : Frames()) bodies.push_back(handed.body);
    return bodies;
  }
  bool WaitFrames(std::size_t count) const {
    return Eventually([&] { return Frames().size() >= count; }, kPatience);
  }
  bool WaitConnections(int count) const {
    return Eventually([&] { return server_->ConnectionCount() == count; }, kPatience);
  }

  // Set before StartServer; empty: the test answers.
  std::function<std::string(const dc09::Frame&)> reply_ = [](const dc09::Frame& frame) {
    return ReplyTo(frame);
  };
  std::unique_ptr<Dc09Server> server_;

 private:
  mutable std::mutex mutex_;
  std::vector<Handed> handed_;
};

// How a test sends one stream: in rounds, each a list of chunks sent one after another; after
// each round the stream's frames have been handed over and answered.
using Rounds = std::vector<std::vector<std::string>>;
struct Split {
  const char* name;
  std::function<Rounds(const std::string& stream)> rounds;
};

void PrintTo(const Split& split, std::ostream* out) { *out << split.name; }

class Dc09TcpSplitTest : public Dc09ServerTest, public ::testing::WithParamInterface<Split> {};

TEST_P(Dc09TcpSplitTest, FramesReachTheHandlerInOrderAndTheirAnswersComeBackOnTheConnection) {
  StartServer();
  // Junk before an LF (a stray CR LF too) is no frame and is skipped.
  const std::string stream =
      "noise" + FrameOf(kNullBody) + "\r\n" + FrameOf(kAlarmBody) + FrameOf(kReportBody);
  const std::string replies = ReplyTo(kNullBody) + ReplyTo(kAlarmBody) + ReplyTo(kReportBody);
  LoopbackClient client(Port());
  std::vector<std::string> expected;
  for (const std::vector<std::string>& round : GetParam().rounds(stream)) {
    for (const std::string& chunk : round) {
      client.Send(chunk);
      // Apart, so that the server reads the chunks one by one.
      if (round.size() > 1) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(replies, client.Receive(replies.size(), kPatience));
    expected.insert(expected.end(), {kNullBody, kAlarmBody, kReportBody});
    ASSERT_THAT(Bodies(), ElementsAreArray(expected));
  }
  for (const Handed& handed : Frames()) {
    EXPECT_EQ(Dc09Peer::Transport::kTcp, handed.peer.transport);
    EXPECT_EQ(1, handed.peer.connection);
    EXPECT_THAT(handed.peer.text, MatchesRegex(R"(127\.0\.0\.1:[0-9]+/tcp)"));
  }
  // Still open for the next message.
  client.Send(FrameOf(kNullBody));
  EXPECT_EQ(ReplyTo(kNullBody), client.Receive(ReplyTo(kNullBody).size(), kPatience));
  EXPECT_EQ(1, server_->ConnectionCount());
}

INSTANTIATE_TEST_SUITE_P(
    Splits, Dc09TcpSplitTest,
    ::testing::Values(Split{"InOneWrite",
                            [](const std::string& stream) { return Rounds{{stream}}; }},
                      Split{"AByteAtATime",
                            [](const std::string& stream) {
                              std::vector<std::string> bytes;
                              for (char c : stream) bytes.emplace_back(1, c);
                              return Rounds{bytes};
                            }},
                      Split{"InTwoAtEveryPosition",
                            [](const std::string& stream) {
                              Rounds rounds;
                              for (std::size_t at = 1; at < stream.size(); ++at) {
                                rounds.push_back({stream.substr(0, at), stream.substr(at)});
                              }
                              return rounds;
                            }}),
    [](const ::testing::TestParamInfo<Split>& info) { return std::string(info.param.name); });

TEST_F(Dc09ServerTest, AnswersFromAnotherThreadReachTheirPanelLater) {
  reply_ = nullptr;
  StartServer();
  LoopbackClient client(Port());
  UdpPanel panel;
  client.Send(FrameOf(kAlarmBody));
  ASSERT_TRUE(WaitFrames(1));
  panel.SendTo(Port(), FrameOf(kReportBody));
  ASSERT_TRUE(WaitFrames(2));
  const std::vector<Handed> frames = Frames();
  std::thread console([&] {
    std::this_thread::sleep_for(50ms);
    server_->Answer(frames[0].peer, "tcp answer");
    server_->Answer(frames[1].peer, "udp answer");
  });
  EXPECT_EQ("tcp answer", client.Receive(10, kPatience));
  EXPECT_EQ("udp answer", panel.Receive(kPatience));
  console.join();
}

TEST_F(Dc09ServerTest, DatagramsAreAnsweredToTheirOwnSource) {
  StartServer();
  UdpPanel first;
  UdpPanel second;
  // Nothing to answer: no frame, and a frame over the limit.
  first.SendTo(Port(), "no frame here");
  first.SendTo(Port(), kOverlongFrame);
  // A datagram is read whole: its frame may come after 60 KB of anything.
  first.SendTo(Port(), std::string(60000, 'j') + FrameOf(kAlarmBody));
  EXPECT_EQ(ReplyTo(kAlarmBody), first.Receive(kPatience));
  second.SendTo(Port(), FrameOf(kNullBody));
  EXPECT_EQ(ReplyTo(kNullBody), second.Receive(kPatience));
  EXPECT_EQ(std::nullopt, first.Receive(kQuiet));

  const std::vector<Handed> frames = Frames();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(kAlarmBody, frames[0].body);
  for (std::size_t i = 0; i < 2; ++i) {
    const Dc09Peer& peer = frames[i].peer;
    const int source = i == 0 ? first.Port() : second.Port();
    EXPECT_EQ(Dc09Peer::Transport::kUdp, peer.transport);
    EXPECT_EQ(0, peer.connection);
    EXPECT_EQ(source, ntohs(peer.udp_source.sin_port));
    EXPECT_EQ("127.0.0.1:" + std::to_string(source) + "/udp", peer.text);
  }
}

TEST_F(Dc09ServerTest, ServesTcpAndUdpOnTheSamePortNumberChosenOrGiven) {
  StartServer();
  const int chosen = Port();
  EXPECT_NE(0, chosen);
  server_->Stop();
  for (const int port : {chosen, 0}) {
    SCOPED_TRACE(port);
    server_->Start("127.0.0.1", port);
    ASSERT_TRUE(server_->Started());
    if (port != 0) {
      EXPECT_EQ(port, Port());
    }
    LoopbackClient client(Port());
    client.Send(FrameOf(kNullBody));
    EXPECT_EQ(ReplyTo(kNullBody), client.Receive(ReplyTo(kNullBody).size(), kPatience));
    UdpPanel panel;
    panel.SendTo(Port(), FrameOf(kReportBody));
    EXPECT_EQ(ReplyTo(kReportBody), panel.Receive(kPatience));
    server_->Stop();
  }
}

TEST_F(Dc09ServerTest, AnOverlongFrameClosesItsConnectionAfterTheFramesBeforeIt) {
  StartServer();
  LoopbackClient client(Port());
  client.Send(FrameOf(kNullBody) + FrameOf(kAlarmBody) + kOverlongFrame + FrameOf(kReportBody));
  EXPECT_TRUE(client.WaitClosed(kPatience));
  EXPECT_TRUE(WaitConnections(0));
  EXPECT_THAT(Bodies(), ElementsAre(kNullBody, kAlarmBody));
}

TEST_F(Dc09ServerTest, AConnectionClosesAfterTheIdleLimitWithoutAByte) {
  constexpr auto kIdle = 1s;
  StartServer({.idle = kIdle});
  const Clock::time_point start = Clock::now();
  LoopbackClient silent(Port());
  LoopbackClient talking(Port());
  // Bytes that are no frame still count as heard from.
  while (!silent.WaitClosed(50ms)) {
    talking.Send("x");
    ASSERT_LT(Clock::now() - start, kPatience);
  }
  EXPECT_GE(Clock::now() - start, kIdle);
  EXPECT_EQ(1, server_->ConnectionCount());
  // The limit counts from the last byte.
  EXPECT_TRUE(talking.WaitClosed(kPatience));
  EXPECT_TRUE(WaitConnections(0));
}

// The panel closes its sending side after its messages and waits. The last frame's length
// points beyond its CR, so only the end shows it complete. One answer is empty: it sends
// nothing, but it counts.
TEST_F(Dc09ServerTest, AHalfClosedConnectionGetsEveryAnswerBeforeItCloses) {
  reply_ = nullptr;
  StartServer();
  std::string long_length = FrameOf(kReportBody);
  long_length.replace(5, 4, "0100");
  LoopbackClient client(Port());
  client.Send(FrameOf(kNullBody) + long_length);
  client.CloseSending();
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_THAT(Bodies(), ElementsAre(kNullBody, kReportBody));
  const std::vector<Handed> frames = Frames();
  std::string before_close;
  EXPECT_FALSE(client.WaitClosed(kQuiet, &before_close));
  server_->Answer(frames[0].peer, "");
  EXPECT_FALSE(client.WaitClosed(kQuiet, &before_close));
  server_->Answer(frames[1].peer, "last answer");
  EXPECT_TRUE(client.WaitClosed(kPatience, &before_close));
  EXPECT_EQ("last answer", before_close);
  EXPECT_TRUE(WaitConnections(0));
}

// A panel that takes its answers slowly gets them all, in order, before its half-closed
// connection closes; one that takes none loses its connection once they pile up.
TEST_F(Dc09ServerTest, AnswersWaitForASlowReaderButNotWithoutEnd) {
  const std::string padding(8 * 1024, '.');
  reply_ = [padding](const dc09::Frame& frame) {
    return frame.Body() == kAlarmBody ? std::string(1024 * 1024, 'A') : ReplyTo(frame) + padding;
  };
  StartServer();
  // A small window, so that the socket soon takes no more and the answers wait.
  LoopbackClient slow(Port(), 4096);
  std::string stream;
  std::string replies;
  for (int i = 0; i < 6; ++i) {
    const std::string body = "\"NULL\"000" + std::to_string(i) + "R0L0#1234[]";
    stream += FrameOf(body);
    replies += ReplyTo(body) + padding;
  }
  slow.Send(stream);
  slow.CloseSending();
  ASSERT_TRUE(WaitFrames(6));
  std::string received;
  EXPECT_TRUE(slow.WaitClosed(kPatience, &received));
  EXPECT_EQ(replies, received);

  LoopbackClient deaf(Port());
  deaf.Send(FrameOf(kAlarmBody));
  EXPECT_TRUE(WaitConnections(0));
}

// A connection gone before its answer: the panel reset it, or the server restarted. The late
// answer goes nowhere, and does not count for a later connection either.
struct Gone {
  const char* name;
  std::function<void(Dc09Server&, LoopbackClient&)> how;
};

void PrintTo(const Gone& gone, std::ostream* out) { *out << gone.name; }

class Dc09GoneTest : public Dc09ServerTest, public ::testing::WithParamInterface<Gone> {};

TEST_P(Dc09GoneTest, AnAnswerForAGoneConnectionIsDropped) {
  reply_ = nullptr;
  StartServer();
  {
    LoopbackClient gone(Port());
    gone.Send(FrameOf(kNullBody));
    ASSERT_TRUE(WaitFrames(1));
    GetParam().how(*server_, gone);
  }
  ASSERT_TRUE(WaitConnections(0));
  const Dc09Peer old_peer = Frames()[0].peer;
  server_->Answer(old_peer, "late");

  LoopbackClient next(Port());
  next.Send(FrameOf(kAlarmBody));
  next.CloseSending();
  ASSERT_TRUE(WaitFrames(2));
  server_->Answer(old_peer, "late again");
  std::string received;
  EXPECT_FALSE(next.WaitClosed(kQuiet, &received));
  server_->Answer(Frames()[1].peer, "answer");
  EXPECT_TRUE(next.WaitClosed(kPatience, &received));
  EXPECT_EQ("answer", received);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Dc09GoneTest,
    ::testing::Values(Gone{"PanelReset", [](Dc09Server&, LoopbackClient& panel) { panel.Reset(); }},
                      Gone{"ServerRestarted",
                           [](Dc09Server& server, LoopbackClient&) {
                             server.Stop();
                             server.Start("127.0.0.1", 0);
                           }}),
    [](const ::testing::TestParamInfo<Gone>& info) { return std::string(info.param.name); });

TEST_F(Dc09ServerTest, StopClosesEverythingAndStartServesAgainNumberingOn) {
  StartServer();
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  const auto connect_and_send = [&] {
    clients.push_back(std::make_unique<LoopbackClient>(Port()));
    clients.back()->Send(FrameOf(kNullBody));
    EXPECT_EQ(ReplyTo(kNullBody), clients.back()->Receive(ReplyTo(kNullBody).size(), kPatience));
  };
  connect_and_send();
  connect_and_send();
  EXPECT_EQ(2, server_->ConnectionCount());

  server_->Stop();
  EXPECT_FALSE(server_->Started());
  EXPECT_EQ(0, Port());
  EXPECT_EQ(0, server_->ConnectionCount());
  for (const auto& client : clients) EXPECT_TRUE(client->WaitClosed(kPatience));
  server_->Stop();

  server_->Start("127.0.0.1", 0);
  EXPECT_TRUE(server_->Started());
  connect_and_send();
  std::vector<std::int64_t> numbers;
  for (const Handed& handed : Frames()) numbers.push_back(handed.peer.connection);
  EXPECT_THAT(numbers, ElementsAre(1, 2, 3));
  EXPECT_EQ(1, server_->ConnectionCount());
}

TEST_F(Dc09ServerTest, BindingFailuresNameTheAddressThePortAndTheReason) {
  Dc09Server holder([](const dc09::Frame&, const Dc09Peer&) {});
  holder.Start("127.0.0.1", 0);
  const int both_taken = holder.LocalPort();
  auto udp_holder = std::make_unique<UdpPanel>();
  const int udp_taken = udp_holder->Port();
  struct Case {
    std::string address;
    int port;
    std::string message;
  };
  const std::string taken = "Address already in use";
  const std::vector<Case> cases = {
      {"127.0.0.1", both_taken,
       "Could not bind TCP socket to 127.0.0.1:" + std::to_string(both_taken) + ": " + taken},
      {"127.0.0.1", udp_taken,
       "Could not bind UDP socket to 127.0.0.1:" + std::to_string(udp_taken) + ": " + taken},
      {"localhost", 5000, "Could not bind socket to localhost:5000: not an IPv4 address"},
      {"", 5000, "Could not bind socket to :5000: not an IPv4 address"},
      {"127.0.0.1", 65536, "Could not bind socket to 127.0.0.1:65536: port out of range 0-65535"},
      {"127.0.0.1", -1, "Could not bind socket to 127.0.0.1:-1: port out of range 0-65535"},
      {"192.0.2.1", 5000,
       "Could not bind TCP socket to 192.0.2.1:5000: Cannot assign requested address"},
  };
  Dc09Server server([](const dc09::Frame&, const Dc09Peer&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + " " + std::to_string(c.port));
    try {
      server.Start(c.address, c.port);
      ADD_FAILURE() << "started";
    } catch (const NetworkError& error) {
      EXPECT_EQ(c.message, error.what());
    }
    EXPECT_FALSE(server.Started());
    EXPECT_EQ(0, server.LocalPort());
  }
  // The TCP socket bound before UDP failed was closed again: the port is free once UDP is.
  udp_holder.reset();
  EXPECT_NO_THROW(server.Start("127.0.0.1", udp_taken));
  EXPECT_EQ(udp_taken, server.LocalPort());
}

TEST_F(Dc09ServerTest, AtTheCapANewConnectionClosesTheOneSilentForLongest) {
  StartServer({.connections = 2});
  const auto exchange = [](LoopbackClient& client) {
    client.Send(FrameOf(kNullBody));
    return client.Receive(ReplyTo(kNullBody).size(), kPatience) == ReplyTo(kNullBody);
  };
  LoopbackClient first(Port());
  LoopbackClient second(Port());
  ASSERT_TRUE(WaitConnections(2));
  EXPECT_TRUE(exchange(first));  // the second is now the one silent for longest

  LoopbackClient third(Port());
  EXPECT_TRUE(second.WaitClosed(kPatience));
  EXPECT_TRUE(exchange(first));
  EXPECT_TRUE(exchange(third));
  EXPECT_EQ(2, server_->ConnectionCount());
}

// Sets the soft limit of descriptors for the test's time.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit changed = saved_;
    changed.rlim_cur = std::min(soft, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &changed);
  }
  ~DescriptorLimit() { Restore(); }
  void Restore() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

double ProcessorSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(Dc09ServerTest, AThousandIdleConnectionsAreServedAndCostNoProcessorTime) {
  DescriptorLimit limit(RLIM_INFINITY);
  StartServer();
  constexpr int kConnections = 1000;
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<LoopbackClient>(Port()));
  }
  for (const auto& client : clients) client->Send(FrameOf(kNullBody));
  for (const auto& client : clients) {
    ASSERT_EQ(ReplyTo(kNullBody), client->Receive(ReplyTo(kNullBody).size(), kPatience));
  }
  EXPECT_EQ(kConnections, server_->ConnectionCount());

  const double before = ProcessorSeconds();
  std::this_thread::sleep_for(500ms);
  // A spinning loop would take the whole half second.
  EXPECT_LT(ProcessorSeconds() - before, 0.25);
}

TEST_F(Dc09ServerTest, OutOfDescriptorsTheListenerRestsInsteadOfSpinningThenAcceptsAgain) {
  StartServer();
  // The lowest free descriptor: the client's socket takes it, and the server has none left.
  const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest);
  DescriptorLimit limit(static_cast<rlim_t>(lowest) + 1);
  LoopbackClient client(Port());
  const double before = ProcessorSeconds();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(ProcessorSeconds() - before, 0.15);
  EXPECT_EQ(0, server_->ConnectionCount());

  limit.Restore();
  client.Send(FrameOf(kNullBody));
  EXPECT_EQ(ReplyTo(kNullBody), client.Receive(ReplyTo(kNullBody).size(), kPatience));
  EXPECT_EQ(1, server_->ConnectionCount());
}

// Panels on their own threads, answered from two others, while the test reads the count: what
// ThreadSanitizer needs to see every path between the threads.
TEST_F(Dc09ServerTest, AnswersFromManyThreadsReachManyPanelsInOrder) {
  std::mutex mutex;
  std::deque<Handed> waiting;
  std::atomic<bool> done{false};
  reply_ = nullptr;
  StartServer();
  std::vector<std::thread> console;
  for (int i = 0; i < 2; ++i) {
    console.emplace_back([&] {
      while (!done) {
        std::optional<Handed> next;
        {
          std::lock_guard lock(mutex);
          if (!waiting.empty()) {
            next = std::move(waiting.front());
            waiting.pop_front();
          }
        }
        if (next) {
          server_->Answer(next->peer, ReplyTo(next->body));
        } else {
          std::this_thread::sleep_for(1ms);
        }
      }
    });
  }
  std::thread handed_on([&] {
    std::size_t seen = 0;
    while (!done) {
      const std::vector<Handed> frames = Frames();
      {
        std::lock_guard lock(mutex);
        waiting.insert(waiting.end(), frames.begin() + static_cast<std::ptrdiff_t>(seen),
                       frames.end());
      }
      seen = frames.size();
      std::this_thread::sleep_for(1ms);
    }
  });
  constexpr int kPanels = 8;
  constexpr int kMessages = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> panels;
  for (int p = 0; p < kPanels; ++p) {
    panels.emplace_back([&, p] {
      LoopbackClient client(Port());
      for (int m = 0; m < kMessages; ++m) {
        const std::string body =
            "\"NULL\"" + std::to_string(1000 + m) + "R0L0#" + std::to_string(1000 + p) + "[]";
        client.Send(FrameOf(body));
        if (client.Receive(ReplyTo(body).size(), kPatience) == ReplyTo(body)) ++answered;
      }
    });
  }
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (answered < kPanels * kMessages && Clock::now() < deadline) {
    EXPECT_LE(server_->ConnectionCount(), kPanels);
    std::this_thread::sleep_for(1ms);
  }
  for (std::thread& panel : panels) panel.join();
  done = true;
  for (std::thread& thread : console) thread.join();
  handed_on.join();
  EXPECT_EQ(kPanels * kMessages, answered.load());
}

}  // namespace
}  // namespace gateway
