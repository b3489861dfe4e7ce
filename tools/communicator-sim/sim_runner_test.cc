/*
 * Tests both runners against a local TCP server standing in for the gateway. It records each
 * buffer it reads and answers by the four characters at offset 7, where LineFrom puts the account.
 * The sequence tests check one outcome per kind of answer, a reconnect after a close, and errors
 * against a port with no listener. The load tests check how lines spread over connections, that
 * the rate is kept, and that a slow answer holds back a connection's next line.
 */
#include "communicator-sim/sim_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "channels/tcp_server.h"
#include "communicator-sim/communicator_link.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAre;

// "5010 18" puts the account at offset 7. A four-character account makes a 21-byte line, the size
// the load tests expect of every buffer.
std::string LineFrom(const std::string& account) { return "5010 18" + account + "E13001005\x14"; }

// Stands in for the gateway: answers each buffer by the account it carries, after `delay`.
class StandInGateway {
 public:
  explicit StandInGateway(std::chrono::milliseconds delay = 0ms)
      : server_({.on_connect = [this](TcpConnection&) { ++connections_; },
                 .on_execute =
                     [this, delay](TcpConnection& connection) {
                       const std::string buffer = connection.Read();
                       // An empty read is neither recorded nor answered.
                       if (buffer.empty()) return;
                       {
                         std::lock_guard lock(mutex_);
                         buffers_.push_back(buffer);
                       }
                       std::this_thread::sleep_for(delay);
                       // Account 0001 gets 0x06, 0002 gets 0x07 0x00, 0003 nothing, and 0005 gets
                       // 0x15. 0004 throws in the handler, which the sequence test expects to end
                       // in a closed connection.
                       const std::string account = buffer.substr(7, 4);
                       if (account == "0001") connection.Write(std::vector<std::uint8_t>{0x06});
                       if (account == "0002")
                         connection.Write(std::vector<std::uint8_t>{0x07, 0x00});
                       if (account == "0004") throw std::runtime_error("conversion error");
                       if (account == "0005") connection.Write(std::vector<std::uint8_t>{0x15});
                     },
                 .on_disconnect = {}}) {
    // Port 0 lets the system pick a free port, which Address reads back.
    server_.SetBinding("127.0.0.1", 0);
    server_.Activate();
  }
  sockaddr_in Address() const { return ResolveGateway("127.0.0.1", server_.LocalPort()); }
  std::vector<std::string> Buffers() const {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  int Connections() const { return connections_; }

 private:
  // The buffers and the counter are shared with the server's handlers, hence the mutex and the
  // atomic.
  mutable std::mutex mutex_;
  std::vector<std::string> buffers_;
  std::atomic<int> connections_{0};
  TcpServer server_;
};

TEST(RunSequence, ReportsEachOutcomeInOrderAndReconnectsAfterAClose) {
  StandInGateway gateway;
  const std::vector<std::string> lines = {LineFrom("0001"), LineFrom("0002"), LineFrom("0003"),
                                          LineFrom("0004"), LineFrom("0001"), LineFrom("0005")};
  std::vector<Exchange> exchanges;
  const RunResult result =
      RunSequence(gateway.Address(), lines, {.timeout = 300ms, .interval = 0ms},
                  [&](const Exchange& exchange) { exchanges.push_back(exchange); });

  ASSERT_EQ(6u, exchanges.size());
  std::vector<ReplyOutcome> outcomes;
  for (const auto& exchange : exchanges) outcomes.push_back(exchange.outcome);
  EXPECT_THAT(outcomes,
              ElementsAre(ReplyOutcome::kAck, ReplyOutcome::kPoll, ReplyOutcome::kSilent,
                          ReplyOutcome::kClosed, ReplyOutcome::kAck, ReplyOutcome::kOther));
  EXPECT_EQ(1u, exchanges[0].index);
  EXPECT_EQ(lines[1], exchanges[1].line);
  EXPECT_EQ(std::string("\x07\x00", 2), exchanges[1].reply);
  EXPECT_EQ("\x15", exchanges[5].reply);
  EXPECT_GE(exchanges[2].latency_ms, 300);  // silence is known only at the time-out
  EXPECT_LT(exchanges[0].latency_ms, 300);
  // Each line arrived whole and alone; the close made a second connection.
  EXPECT_EQ(lines, gateway.Buffers());
  // Only the fourth line closes the connection, so the fifth needs a second one.
  EXPECT_EQ(2, gateway.Connections());
  EXPECT_EQ(6u, result.statistics.Total());
  EXPECT_EQ(3u, result.statistics.Answered());
}

TEST(RunSequence, GivesAnErrorForEachLineWhenNothingListens) {
  sockaddr_in nowhere;
  {
    // The server is destroyed at the end of this block, leaving its port with no listener.
    TcpServer closed({});
    closed.SetBinding("127.0.0.1", 0);
    closed.Activate();
    nowhere = ResolveGateway("127.0.0.1", closed.LocalPort());
  }
  std::vector<Exchange> exchanges;
  RunSequence(nowhere, {LineFrom("0001"), LineFrom("0001")}, {.timeout = 300ms, .interval = 0ms},
              [&](const Exchange& exchange) { exchanges.push_back(exchange); });
  ASSERT_EQ(2u, exchanges.size());
  for (const auto& exchange : exchanges) {
    EXPECT_EQ(ReplyOutcome::kError, exchange.outcome);
    EXPECT_EQ("Connection refused", exchange.detail);
  }
}

TEST(RunLoad, SpreadsLinesOverTheConnectionsOneOutstandingLineEach) {
  StandInGateway gateway;
  const RunResult result =
      RunLoad(gateway.Address(), {LineFrom("0001"), LineFrom("0002")},
              {.connections = 4, .rate = 200, .duration = 300ms, .timeout = 1000ms});
  const RunStatistics& statistics = result.statistics;
  EXPECT_GE(statistics.Total(), 4u);
  // At 200 lines/s over 0.3 s the schedule allows 60 sends, plus four.
  EXPECT_LE(statistics.Total(), 200 * 0.3 + 4) << "more than the rate allows";
  // Only accounts 0001 and 0002 are sent, so every line ends in ack or poll and none times out.
  EXPECT_EQ(statistics.Total(),
            statistics.Count(ReplyOutcome::kAck) + statistics.Count(ReplyOutcome::kPoll));
  EXPECT_GE(statistics.Count(ReplyOutcome::kPoll), 1u);
  // Exactly four connections means none was closed and reopened during the load.
  EXPECT_EQ(4, gateway.Connections());
  EXPECT_GE(result.elapsed_seconds, 0.3);
  EXPECT_THAT(gateway.Buffers(), Each(::testing::SizeIs(21)));
}

TEST(RunLoad, WaitsForEachOutcomeBeforeTheConnectionsNextLine) {
  // Answers take 50 ms: two connections can settle at most about 2 x 300 / 50 lines in
  // 300 ms, far below the asked-for rate.
  StandInGateway gateway(50ms);
  const RunResult result =
      RunLoad(gateway.Address(), {LineFrom("0001")},
              {.connections = 2, .rate = 1000, .duration = 300ms, .timeout = 1000ms});
  EXPECT_GE(result.statistics.Total(), 2u);
  // A connection settles at most one line per 50 ms answer: 300 / 50 + 1 = 7 lines, times two
  // connections is 14.
  EXPECT_LE(result.statistics.Total(), 2u * (300 / 50 + 1));
  EXPECT_EQ(result.statistics.Total(), result.statistics.Count(ReplyOutcome::kAck));
  EXPECT_GE(result.statistics.MedianMs(), 50);
  EXPECT_THAT(gateway.Buffers(), Each(::testing::SizeIs(21)));
}

}  // namespace
}  // namespace gateway
