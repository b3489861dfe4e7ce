#include "gateway/gateway.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "channels/port_error.h"
#include "fixtures/answering_console.h"
#include "fixtures/eventually.h"
#include "fixtures/loopback_client.h"
#include "fixtures/pty_pair.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/test_front_end.h"
#include "gateway/operator_texts.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() {
    settings_.console_port = console_pty_.PortName();
    settings_.reserve_port = reserve_pty_.PortName();
  }

  // Runs what the connection threads handed to the main thread.
  void RunPosted() { dispatcher_.RunFor(50ms); }

  PtyPair console_pty_;
  PtyPair reserve_pty_;
  TestSettings settings_;
  RecordingObserver observer_;
  QueueDispatcher dispatcher_;
  RecordingJournal journal_;
  Gateway core_{settings_, observer_, dispatcher_, [this] { dispatcher_.RunFor(0ms); }, journal_};
};

TEST_F(GatewayTest, ConnectOpensWhatTheSettingsSayThenIsConnected) {
  settings_.baud_position = kBaudPosition115200;
  core_.Connect();
  EXPECT_TRUE(core_.Connected());
  EXPECT_TRUE(core_.Console().IsOpen());
  EXPECT_EQ(core_.Console().PortName(), console_pty_.PortName());
  EXPECT_EQ(core_.Console().BaudRate(), kBaudPosition115200);
  EXPECT_FALSE(core_.ReservePort().IsOpen());  // the reserve channel is not in use
  EXPECT_TRUE(core_.Server().Active());
  EXPECT_EQ(observer_.events, std::vector<std::string>{"connected"});

  core_.Disconnect();
  settings_.use_reserve = true;
  core_.Connect();
  EXPECT_TRUE(core_.ReservePort().IsOpen());
  EXPECT_EQ(core_.ReservePort().BaudRate(), kBaudPosition115200);
}

TEST_F(GatewayTest, FailedConnectLeavesItNotConnectedWithTheReason) {
  struct Case {
    const char* name;
    std::function<void(TestSettings&)> change;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"no console port", [](TestSettings& s) { s.console_port = "ttyDoesNotExist9"; },
       kErrPortMissing},
      {"no rate", [](TestSettings& s) { s.baud_position = -1; }, kErrSetCommState},
      {"TCP port not a number", [](TestSettings& s) { s.listen_port = "55x1"; },
       "'55x1' is not a valid integer value"},
      {"address not IPv4", [](TestSettings& s) { s.listen_address = "localhost"; },
       "Could not bind socket to localhost:0: not an IPv4 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestSettings settings = settings_;
    c.change(settings);
    RecordingObserver observer;
    Gateway core(
        settings, observer, dispatcher_, [] {}, journal_);
    try {
      core.Connect();
      ADD_FAILURE() << "connected";
    } catch (const std::exception& failure) {
      EXPECT_EQ(failure.what(), c.reason);
    }
    EXPECT_FALSE(core.Connected());
    EXPECT_FALSE(core.Server().Active());
    EXPECT_TRUE(observer.events.empty());
  }
}

TEST_F(GatewayTest, DisconnectTellsTheOperatorAsTheWindowDoes) {
  core_.Connect();
  LoopbackClient communicator(core_.Server().LocalPort());
  ASSERT_TRUE(Eventually([&] { return core_.Server().ConnectionCount() == 1; }));
  core_.SupervisionTick();  // counts the live connection
  observer_.events.clear();
  core_.Disconnect();
  EXPECT_EQ(observer_.events, (std::vector<std::string>{
                                  "warning: " + std::string(kDisconnectTakesTime), "disconnected",
                                  "information: " + std::string(kServerDisconnected)}));
  EXPECT_FALSE(core_.Connected());
  EXPECT_FALSE(core_.Console().IsOpen());
  EXPECT_FALSE(core_.Server().Active());
  EXPECT_TRUE(communicator.WaitClosed(10s));

  // Asked for without an operator (the control socket): the same, without the texts.
  core_.Connect();
  observer_.events.clear();
  core_.Disconnect(/*tell_operator=*/false);
  EXPECT_EQ(observer_.events, std::vector<std::string>{"disconnected"});
}

TEST_F(GatewayTest, ConsoleFailuresReportedFromManyThreadsAreHandledOnceOnTheMainThread) {
  core_.Connect();
  observer_.events.clear();
  std::vector<std::jthread> connections;
  for (int i = 0; i < 4; ++i) {
    connections.emplace_back([&] { core_.RequestConsoleWriteFailureHandling(); });
  }
  connections.clear();
  EXPECT_TRUE(observer_.events.empty());  // nothing before the main thread runs it
  RunPosted();
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"console failed", "disconnected",
                                      "information: " + std::string(kServerDisconnected)}));
  EXPECT_FALSE(core_.Console().IsOpen());
  EXPECT_FALSE(core_.Connected());
}

TEST_F(GatewayTest, HungUpConsoleLineDisconnectsOnlyAConnectedGateway) {
  core_.Connect();
  observer_.events.clear();
  console_pty_.CloseMaster();
  console_pty_.CloseHeldSlave();
  core_.RunLinkTest();  // meets the hung-up line
  RunPosted();
  ASSERT_FALSE(observer_.events.empty());
  EXPECT_EQ(observer_.events.front(), "console failed");
  EXPECT_FALSE(core_.Connected());
}

TEST_F(GatewayTest, StatusTellsHowTheGatewayIs) {
  GatewayStatus status = core_.Status();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.link_test, LinkTestStatus::kNone);
  EXPECT_EQ(status.poll, std::nullopt);

  core_.Objects().Load(":0427            000\n:1234            180\n", [] {});
  AnsweringConsole console(console_pty_);
  settings_.baud_position = kBaudPosition115200;
  core_.Connect();
  core_.RunLinkTest();
  core_.SupervisionTick();  // 0427 is due at once; the console acknowledges its fault
  core_.SetPollRequest(true, "1234");
  status = core_.Status();
  EXPECT_TRUE(status.connected);
  EXPECT_EQ(status.console_port, console_pty_.PortName());
  EXPECT_EQ(status.console_baud, 115200);
  EXPECT_EQ(status.listen_address, "127.0.0.1");
  EXPECT_EQ(status.listen_port, std::to_string(core_.Server().LocalPort()));
  EXPECT_EQ(status.link_test, LinkTestStatus::kPassed);
  EXPECT_EQ(status.faults, std::vector<std::string>{"0427"});
  EXPECT_EQ(status.poll, "1234");

  console.SetReply({});
  core_.RunLinkTest();
  EXPECT_EQ(core_.Status().link_test, LinkTestStatus::kFailed);
}

TEST_F(GatewayTest, PollRequestConsumedByARelayReachesTheFrontEndOnTheMainThread) {
  AnsweringConsole console(console_pty_);
  core_.Connect();
  core_.ArmPoll("0427");
  LoopbackClient communicator(core_.Server().LocalPort());
  communicator.Send("5010 180427E13001005\x14");
  EXPECT_EQ(communicator.Receive(2, 10s), std::string("\x07\x00", 2));
  EXPECT_TRUE(dispatcher_.RunUntil(
      [&] { return !observer_.events.empty() && observer_.events.back() == "poll changed: off, "; },
      10s));
  EXPECT_FALSE(core_.Poll().Armed());
}

// The journal hears of the gateway's own events and of every exchange the main thread makes.
TEST_F(GatewayTest, EventsReportsLinkTestsAndTestFramesAreJournaled) {
  AnsweringConsole console(console_pty_, {1, 2, 3, 4});
  core_.Objects().Load(":0427            000\n", [] {});
  core_.Connect();
  core_.RunLinkTest();
  core_.SupervisionTick();  // the fault report of 0427
  core_.SendTestFrame("1E06021A00015214");
  core_.ArmPoll("0427");
  core_.Disconnect(/*tell_operator=*/false, "the program was told to stop");
  settings_.console_port = "ttyDoesNotExist9";
  EXPECT_THROW(core_.Connect(), std::exception);

  std::vector<std::pair<Channel, Outcome>> seen;
  for (const EventRecord& record : journal_.Records()) {
    seen.emplace_back(record.channel, record.outcome);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<Channel, Outcome>>{
                      {Channel::kOperator, Outcome::kConnect},
                      {Channel::kLinkTest, Outcome::kAcknowledged},
                      {Channel::kSupervision, Outcome::kAcknowledged},
                      {Channel::kTestFrame, Outcome::kAcknowledged},
                      {Channel::kOperator, Outcome::kPollArmed},
                      {Channel::kOperator, Outcome::kDisconnect},
                      {Channel::kOperator, Outcome::kConnectFailed},
                  }));
  const std::vector<EventRecord> records = journal_.Records();
  EXPECT_EQ(records[1].frame, (Bytes{0x1E, 0x01, 0x01, 0x24}));
  EXPECT_EQ(records[1].reply, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(records[2].account, "0427");
  EXPECT_EQ(records[2].detail, "fault");
  EXPECT_EQ(records[2].frame, (Bytes{0x1E, 0x05, 0x02, 0xAA, 0x01, 0x01, 0x61, 0x0A}));
  EXPECT_EQ(records[3].frame, (Bytes{0x1E, 0x06, 0x02, 0x1A, 0x00, 0x01, 0x52, 0x14, 0x7D}));
  EXPECT_EQ(records[4].account, "0427");
  EXPECT_EQ(records[5].detail, "the program was told to stop");
  // The failed Connect's text with its cause.
  EXPECT_EQ(records[6].detail,
            std::string(kErrPortMissing) + " (/dev/ttyDoesNotExist9: No such file or directory)");
}

}  // namespace
}  // namespace gateway
