#include "supervision/console_exchange.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <vector>

#include "fixtures/fake_console_exchange.h"

namespace gateway {
namespace {

TEST(AwaitReply, EndsAtTheFirstReadThatYieldsBytes) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange({});
  int reads = 0;
  // The reply shows up only at the third read.
  console.OnRead([&] {
    if (++reads == 3) console.QueueReply({0x01, 0x02});
  });
  const ConsoleReply reply = AwaitReply(*session, {});
  EXPECT_EQ((Bytes{0x01, 0x02}), reply.bytes);
  EXPECT_FALSE(reply.read_failed);
  EXPECT_EQ((std::vector<int>{100, 100, 100}), console.ReadMaxima());
}

TEST(AwaitReply, GivesUpAfterFiftyEmptyAttempts) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange({});
  const ConsoleReply reply = AwaitReply(*session, {});
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_FALSE(reply.read_failed);  // a silent console is no failed one
  EXPECT_EQ(std::vector<int>(50, 100), console.ReadMaxima());
}

TEST(AwaitReply, FailedReadEndsTheWaitWithNoReplyAndSaysSo) {
  FakeConsoleExchange console;
  console.QueueReply({});
  console.QueueReadFailure();
  console.QueueReply({0x01, 0x02, 0x03, 0x04});
  auto session = console.BeginExchange({});
  const ConsoleReply reply = AwaitReply(*session, {});
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_TRUE(reply.read_failed);
  EXPECT_EQ(2u, console.ReadMaxima().size());
}

// A Disconnect closes the port during the wait: the read then fails, but the console has not.
TEST(AwaitReply, APortClosedOnPurposeDuringTheWaitIsNoFailureOfTheConsole) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange({});
  console.OnRead([&] { console.CloseOnPurpose(); });
  const ConsoleReply reply = AwaitReply(*session, {});
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_FALSE(reply.read_failed);
  EXPECT_EQ(1u, console.ReadMaxima().size());
}

// A wait asked to stop (a Disconnect, the end of the program) reads no more.
TEST(AwaitReply, AStopEndsTheWaitBeforeItsNextRead) {
  FakeConsoleExchange console;
  auto session = console.BeginExchange({});
  std::stop_source stop;
  int reads = 0;
  console.OnRead([&] {
    if (++reads == 3) stop.request_stop();
  });
  const ConsoleReply reply = AwaitReply(*session, stop.get_token());
  EXPECT_TRUE(reply.bytes.empty());
  EXPECT_FALSE(reply.read_failed);
  EXPECT_EQ(3u, console.ReadMaxima().size());
}

TEST(AwaitReply, ReadsNoMoreThanItsMaximumAtOnce) {
  FakeConsoleExchange console;
  console.QueueReply(Bytes(120, 0x55));
  auto session = console.BeginExchange({});
  EXPECT_EQ(100u, AwaitReply(*session, {}).bytes.size());
  EXPECT_EQ(20u, AwaitReply(*session, {}, 1, 50).bytes.size());
}

// Both relays answer a message without a console event with this, so it is their one rule.
TEST(StandInReply, AcknowledgesOnlyWhileLinkTestsPass) {
  EXPECT_TRUE(IsAcknowledgement(StandInReply(true)));
  EXPECT_EQ(StandInReply(true), (Bytes{'1', '2', '3', '4'}));
  EXPECT_TRUE(StandInReply(false).empty());
}

}  // namespace
}  // namespace gateway
