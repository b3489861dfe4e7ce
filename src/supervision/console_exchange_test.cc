#include "supervision/console_exchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "fixtures/fake_console_exchange.h"

namespace gateway {
namespace {

TEST(AwaitReply, EndsAtTheFirstReadThatYieldsBytes) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange();
  int pumps = 0;
  // The reply shows up only after the third pump: each attempt pumps before it reads.
  const ConsoleReply reply = AwaitReply(*session, [&] {
    if (++pumps == 3) console.QueueReply({0x01, 0x02});
  });
  EXPECT_EQ((Bytes{0x01, 0x02}), reply.bytes);
  EXPECT_FALSE(reply.read_failed);
  EXPECT_EQ(3, pumps);
  EXPECT_EQ((std::vector<int>{100, 100, 100}), console.ReadMaxima());
}

TEST(AwaitReply, GivesUpAfterFiftyEmptyAttempts) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange();
  int pumps = 0;
  const ConsoleReply reply = AwaitReply(*session, [&] { ++pumps; });
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_FALSE(reply.read_failed);  // a silent console is no failed one
  EXPECT_EQ(50, pumps);
  EXPECT_EQ(std::vector<int>(50, 100), console.ReadMaxima());
}

TEST(AwaitReply, FailedReadEndsTheWaitWithNoReplyAndSaysSo) {
  FakeConsoleExchange console;
  console.QueueReply({});
  console.QueueReadFailure();
  console.QueueReply({0x01, 0x02, 0x03, 0x04});
  auto session = console.BeginExchange();
  const ConsoleReply reply = AwaitReply(*session, [] {});
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_TRUE(reply.read_failed);
  EXPECT_EQ(2u, console.ReadMaxima().size());
}

// The events pumped during the wait may run a Disconnect, which closes the port: the read then
// fails, but the console has not.
TEST(AwaitReply, APortClosedOnPurposeDuringTheWaitIsNoFailureOfTheConsole) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange();
  const ConsoleReply reply = AwaitReply(*session, [&] { console.ClosePort(); });
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_FALSE(reply.read_failed);
  EXPECT_EQ(1u, console.ReadMaxima().size());
}

TEST(AwaitReply, ReadsNoMoreThanItsMaximumAtOnce) {
  FakeConsoleExchange console;
  console.QueueReply(Bytes(120, 0x55));
  auto session = console.BeginExchange();
  EXPECT_EQ(100u, AwaitReply(*session, [] {}).bytes.size());
  EXPECT_EQ(20u, AwaitReply(
                     *session, [] {}, 1, 50)
                     .bytes.size());
}

// Both relays answer a message without a console event with this, so it is their one rule.
TEST(StandInReply, AcknowledgesOnlyWhileLinkTestsPass) {
  EXPECT_TRUE(IsAcknowledgement(StandInReply(-1)));
  EXPECT_EQ(StandInReply(-1), (Bytes{'1', '2', '3', '4'}));
  EXPECT_TRUE(StandInReply(0).empty());
  EXPECT_FALSE(IsAcknowledgement(StandInReply(0)));
}

}  // namespace
}  // namespace gateway
