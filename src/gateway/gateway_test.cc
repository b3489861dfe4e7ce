#include "gateway/gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "channels/network_error.h"
#include "channels/port_error.h"
#include "dc09/frame.h"
#include "fixtures/answering_console.h"
#include "fixtures/eventually.h"
#include "fixtures/free_port.h"
#include "fixtures/loopback_client.h"
#include "fixtures/pty_pair.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/temp_dir.h"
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
  // Lets the console's jobs end and runs the results they handed to the main thread.
  void Settle() {
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return !core_.ConsoleJobsPending(); }, 10s));
    dispatcher_.RunFor(30ms);
  }
  // How long `step` keeps the main thread.
  static std::chrono::milliseconds Took(const std::function<void()>& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }

  PtyPair console_pty_;
  PtyPair reserve_pty_;
  TestSettings settings_;
  RecordingObserver observer_;
  QueueDispatcher dispatcher_;
  RecordingJournal journal_;
  Gateway core_{settings_, observer_, dispatcher_, journal_};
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
    Gateway core(settings, observer, dispatcher_, journal_);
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
  Settle();
  ASSERT_FALSE(observer_.events.empty());
  EXPECT_EQ(observer_.events.front(), "console failed");
  EXPECT_FALSE(core_.Connected());
}

TEST_F(GatewayTest, StatusTellsHowTheGatewayIs) {
  GatewayStatus status = core_.Status();
  EXPECT_FALSE(status.connected);
  EXPECT_EQ(status.link_test, LinkTestStatus::kNotRun);
  EXPECT_EQ(status.poll, std::nullopt);

  core_.Objects().Load(":0427            000\n:1234            180\n");
  AnsweringConsole console(console_pty_);
  settings_.baud_position = kBaudPosition115200;
  core_.Connect();
  core_.RunLinkTest();
  Settle();
  core_.SupervisionTick();  // 0427 is due at once; the console acknowledges its fault
  Settle();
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
  Settle();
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

// The journal hears of the gateway's own events and of every exchange the console's jobs make.
TEST_F(GatewayTest, EventsReportsLinkTestsAndTestFramesAreJournaled) {
  AnsweringConsole console(console_pty_, {1, 2, 3, 4});
  core_.Objects().Load(":0427            000\n");
  core_.Connect();
  core_.RunLinkTest();
  Settle();
  core_.SupervisionTick();  // the fault report of 0427
  Settle();
  core_.SendTestFrame("1E06021A00015214");
  Settle();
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

// A console that stays silent while objects are due for their reports: the reports wait on the
// console worker, and nothing the main thread does waits for them.
TEST_F(GatewayTest, TheMainThreadNeverWaitsForASilentConsole) {
  AnsweringConsole console(console_pty_, {});
  core_.Objects().Load(":0001            000\n:0002            000\n:0003            FFF\n");
  core_.Connect();
  ASSERT_LT(Took([&] { core_.SupervisionTick(); }), 1000ms);
  ASSERT_TRUE(console.WaitForFrames(1, 5s));  // the first fault is out, waiting for its reply
  EXPECT_TRUE(core_.ConsoleJobsPending());
  // Every second's tick goes on counting while it waits, and queues no report a second time.
  for (int tick = 0; tick < 59; ++tick) {
    EXPECT_LT(Took([&] { core_.SupervisionTick(); }), 1000ms);
  }
  EXPECT_EQ(core_.Objects().Record(2).minutes, 1);
  EXPECT_LT(Took([&] { core_.RunLinkTest(); }), 1000ms);
  EXPECT_LT(Took([&] { core_.SendTestFrame("1E06021A00015214"); }), 1000ms);
  EXPECT_LT(Took([&] { core_.Status(); }), 1000ms);
  EXPECT_EQ(console.Frames().size(), 1u);  // nothing else on the line meanwhile
}

// Disconnect while a report waits for its reply: the report ends at once, unacknowledged and
// without a console failure, and what was queued behind it does not go out.
TEST_F(GatewayTest, DisconnectWhileAReportWaitsEndsItAtOnce) {
  AnsweringConsole console(console_pty_, {});
  core_.Objects().Load(":0001            000\n:0002            000\n");
  core_.Connect();
  core_.SupervisionTick();
  ASSERT_TRUE(console.WaitForFrames(1, 5s));
  core_.SendTestFrame("1E06021A00015214");
  observer_.events.clear();
  EXPECT_LT(Took([&] { core_.Disconnect(); }), 1000ms);
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return !core_.ConsoleJobsPending(); }, 1000ms));
  RunPosted();
  EXPECT_EQ(observer_.events,
            (std::vector<std::string>{"disconnected",
                                      "information: " + std::string(kServerDisconnected)}));
  EXPECT_EQ(console.Frames().size(), 1u);
  std::vector<Outcome> reports;
  for (const EventRecord& record : journal_.Records()) {
    if (record.channel == Channel::kSupervision) reports.push_back(record.outcome);
  }
  EXPECT_EQ(reports, std::vector<Outcome>{Outcome::kNotAcknowledged});
  // The reports fall due again once connected.
  console.SetReply({6, 6, 6, 6});
  core_.Connect();
  core_.SupervisionTick();
  Settle();
  EXPECT_EQ(core_.Status().faults, (std::vector<std::string>{"0001", "0002"}));
}

// The operator's test frame and a link test while a report waits: neither goes out inside the
// report's exchange. The test frame waits for its turn behind it; the link test stands back and
// goes at the next tick.
TEST_F(GatewayTest, TestFrameAndLinkTestWaitBehindAReport) {
  AnsweringConsole console(console_pty_, {});
  core_.Objects().Load(":0001            000\n");
  core_.Connect();
  core_.SupervisionTick();
  ASSERT_TRUE(console.WaitForFrames(1, 5s));
  core_.SendTestFrame("1E06021A00015214");
  core_.RunLinkTest();  // stands back: an exchange is under way
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(console.Frames().size(), 1u);
  console.SetReply({6, 6, 6, 6});
  console_pty_.Write(Bytes{6, 6, 6, 6});  // the report's late acknowledgement
  ASSERT_TRUE(console.WaitForFrames(2, 5s));
  Settle();
  core_.RunLinkTest();
  Settle();
  const std::vector<AnsweringConsole::Frame> frames = console.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0], (Bytes{0x1E, 0x05, 0x02, 0x00, 0x00, 0x01, 0x61, 0x13}));
  EXPECT_EQ(frames[1], (Bytes{0x1E, 0x06, 0x02, 0x1A, 0x00, 0x01, 0x52, 0x14, 0x7D}));
  EXPECT_EQ(frames[2], (Bytes{0x1E, 0x01, 0x01, 0x24}));
  EXPECT_EQ(core_.Status().faults, std::vector<std::string>{"0001"});
  EXPECT_EQ(core_.Status().link_test, LinkTestStatus::kPassed);
}

// The end of the program while a report waits: everything under way ends at once, and nothing
// is journaled after the close.
TEST_F(GatewayTest, CloseEverythingEndsAWaitingReportAtOnceAndLeavesNothingToJournal) {
  AnsweringConsole console(console_pty_, {});
  core_.Objects().Load(":0001            000\n");
  core_.Connect();
  core_.SupervisionTick();
  ASSERT_TRUE(console.WaitForFrames(1, 5s));
  core_.Disconnect(/*tell_operator=*/false);
  EXPECT_LT(Took([&] { core_.CloseEverything(); }), 1000ms);
  EXPECT_FALSE(core_.ConsoleJobsPending());
  const std::size_t records = journal_.Records().size();
  RunPosted();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(journal_.Records().size(), records);
}

// A console that stops answering link tests is told once, with the port and since when, and once
// more when it answers again; the status line and the status say it meanwhile. A disconnected
// gateway has run no link test.
TEST_F(GatewayTest, AConsoleThatStopsAnsweringIsToldOnceAndAgainWhenItAnswers) {
  AnsweringConsole console(console_pty_);
  core_.Connect();
  core_.RunLinkTest();
  Settle();
  core_.SupervisionTick();
  EXPECT_EQ(core_.Status().link_test, LinkTestStatus::kPassed);
  EXPECT_EQ(core_.Status().answering, true);
  observer_.events.clear();

  console.SetReply({});
  for (int tick = 0; tick < 3; ++tick) {
    core_.RunLinkTest();
    Settle();
    core_.SupervisionTick();
  }
  ASSERT_EQ(observer_.events.size(), 1u);
  const std::string prefix = "console answers: no, the console on " + console_pty_.PortName() +
                             " has not answered link tests since ";
  EXPECT_EQ(observer_.events[0].rfind(prefix, 0), 0u) << observer_.events[0];
  const std::string since = observer_.events[0].substr(prefix.size());
  EXPECT_EQ(since.size(), 8u);  // HH:MM:SS
  const GatewayStatus status = core_.Status();
  EXPECT_EQ(status.link_test, LinkTestStatus::kFailed);
  EXPECT_EQ(status.answering, false);
  EXPECT_EQ(status.silent_since, since);
  EXPECT_EQ(core_.ConsoleSilentSince(), since);
  EXPECT_NE(observer_.status_lines.back().find(", пульт не отвечает с " + since), std::string::npos)
      << observer_.status_lines.back();

  console.SetReply({6, 6, 6, 6});
  core_.RunLinkTest();
  Settle();
  core_.SupervisionTick();
  EXPECT_EQ(observer_.events.back(), "console answers: yes, the console on " +
                                         console_pty_.PortName() + " answers link tests again");
  EXPECT_EQ(observer_.events.size(), 2u);
  EXPECT_EQ(observer_.status_lines.back().find("пульт"), std::string::npos);

  core_.Disconnect(/*tell_operator=*/false);
  EXPECT_EQ(core_.Status().link_test, LinkTestStatus::kNotRun);
  EXPECT_EQ(core_.Status().answering, std::nullopt);
  core_.Connect();
  EXPECT_EQ(core_.Status().link_test, LinkTestStatus::kNotRun);  // none since this Connect
}

TEST_F(GatewayTest, LinkTestRunsOnlyWhenConnectedOpenAndSwitchedOn) {
  AnsweringConsole console(console_pty_);
  core_.RunLinkTest();  // not connected
  Settle();
  EXPECT_TRUE(console.Frames().empty());
  core_.Connect();
  settings_.link_tests_on = false;
  core_.Console().Close();
  core_.RunLinkTest();  // switched off: the port is opened all the same, nothing is sent
  Settle();
  EXPECT_TRUE(core_.Console().IsOpen());
  EXPECT_TRUE(console.Frames().empty());
  settings_.link_tests_on = true;
  core_.RunLinkTest();
  Settle();
  EXPECT_EQ(console.Frames().size(), 1u);
  // A port that cannot be opened fails the tick with its own text.
  core_.Console().Close();
  SerialPort other_program;
  other_program.SetPortName(console_pty_.PortName());
  ASSERT_TRUE(other_program.Open());
  EXPECT_THROW(core_.RunLinkTest(), PortError);
  EXPECT_TRUE(core_.Connected());
}

// Another program's socket listening on 127.0.0.1:`port`.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  ~PortHolder() { ::close(fd_); }

 private:
  int fd_;
};

// The DC-09 input's accounts file in a folder of the test's own, and the settings that turn it
// on on a free port.
class GatewayDc09Test : public GatewayTest {
 protected:
  GatewayDc09Test() {
    WriteAccounts("A1B2 0427 -\nC3D4 0428 not-a-key\n");
    settings_.dc09.port = std::to_string(port_);
    settings_.dc09.accounts = (folder_ / "dc09-accounts.conf").string();
  }
  void WriteAccounts(const std::string& text) {
    std::ofstream(folder_ / "dc09-accounts.conf") << text;
  }
  // A NULL from account A1B2 on a fresh connection, and what came back.
  std::string NullExchange(const std::string& seq) {
    LoopbackClient panel(port_);
    panel.Send(dc09::FrameOf("\"NULL\"" + seq + "L0#A1B2[]", dc09::CrcForm::kHex));
    return panel.Receive(AckFor(seq).size(), 5s);
  }
  std::string AckFor(const std::string& seq) {
    return dc09::FrameOf("\"ACK\"" + seq + "L0#A1B2[]", dc09::CrcForm::kHex);
  }

  TempDir folder_;
  const int port_ = FreeTcpAndUdpPort();
};

TEST_F(GatewayDc09Test, OpensWithConnectAndClosesWithDisconnect) {
  core_.Connect();
  EXPECT_EQ(
      observer_.events,
      (std::vector<std::string>{
          "dc09 accounts: 1 DC-09 account from " + settings_.dc09.accounts + ", 1 line skipped",
          "dc09 skipped: line 2: key is not hex digits (or '-' for none)", "connected"}));
  EXPECT_EQ(NullExchange("0001"), AckFor("0001"));
  LoopbackClient panel(port_);
  ASSERT_TRUE(Eventually([&] { return core_.Status().dc09->connections == 1; }));
  const GatewayStatus status = core_.Status();
  ASSERT_TRUE(status.dc09.has_value());
  EXPECT_TRUE(status.dc09->listening);
  EXPECT_EQ(status.dc09->port, std::to_string(port_));
  EXPECT_EQ(status.dc09->nulls_last_minute, 1);
  EXPECT_EQ(status.dc09->accounts, 1);

  core_.Disconnect();
  EXPECT_TRUE(panel.WaitClosed(10s));
  EXPECT_FALSE(core_.Status().dc09->listening);
  EXPECT_THROW(LoopbackClient{port_}, std::runtime_error);
  // Off in the settings: no DC-09 at the next Connect, and none in the status.
  settings_.dc09.port = "0";
  core_.Connect();
  EXPECT_THROW(LoopbackClient{port_}, std::runtime_error);
  EXPECT_FALSE(core_.Status().dc09.has_value());
}

TEST_F(GatewayDc09Test, AConnectItCannotOpenFailsWholeAndLeavesNothingListening) {
  {
    // Another program holds the port.
    PortHolder other(port_);
    try {
      core_.Connect();
      ADD_FAILURE() << "connected";
    } catch (const NetworkError& failure) {
      EXPECT_EQ(failure.what(), "Could not bind TCP socket to 127.0.0.1:" + std::to_string(port_) +
                                    ": Address already in use");
    }
    EXPECT_FALSE(core_.Connected());
    EXPECT_FALSE(core_.Server().Active()) << "the Contact ID port closed again";
  }
  // A setting that does not read fails the Connect before any port opens.
  core_.Console().Close();
  settings_.dc09.port = "70o0";
  EXPECT_THROW(core_.Connect(), Dc09SettingsError);
  EXPECT_FALSE(core_.Server().Active());
  EXPECT_FALSE(core_.Console().IsOpen());
  std::vector<Outcome> outcomes;
  for (const EventRecord& record : journal_.Records()) outcomes.push_back(record.outcome);
  EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), Outcome::kConnectFailed), 2);
}

TEST_F(GatewayDc09Test, TheAccountsFileIsReadAgainOnRequestWithoutDroppingAConnection) {
  settings_.dc09.port = "";
  EXPECT_THROW(core_.ReloadDc09Accounts(), Dc09SettingsError);
  settings_.dc09.port = std::to_string(port_);
  EXPECT_EQ(core_.ReloadDc09Accounts().accounts, 1);  // not connected: the settings' file

  core_.Connect();
  LoopbackClient panel(port_);
  WriteAccounts("E5F6 0429 -\n");  // A1B2 is no longer listed, and is not 4 digits
  const Dc09AccountsLoad load = core_.ReloadDc09Accounts();
  EXPECT_EQ(load.accounts, 1);
  EXPECT_TRUE(load.skipped.empty());
  panel.Send(dc09::FrameOf("\"NULL\"0002L0#A1B2[]", dc09::CrcForm::kHex));
  // LF, CRC, length, "NAK"0000R0L0A0[]_HH:MM:SS,MM-DD-YYYY, CR.
  EXPECT_NE(panel.Receive(1 + 4 + 4 + 37 + 1, 5s).find("\"NAK\"0000R0L0A0[]_"), std::string::npos);
  std::remove((folder_ / "dc09-accounts.conf").c_str());
  const Dc09AccountsLoad missing = core_.ReloadDc09Accounts();
  EXPECT_EQ(missing.accounts, 0);
  ASSERT_EQ(missing.skipped.size(), 1u);
  EXPECT_EQ(missing.skipped[0],
            "cannot read " + settings_.dc09.accounts + ": No such file or directory");
  EXPECT_TRUE(core_.Connected());
  EXPECT_EQ(core_.Status().dc09->connections, 1);

  std::vector<std::string> loads;
  for (const EventRecord& record : journal_.Records()) {
    if (record.outcome == Outcome::kAccountsLoaded) loads.push_back(record.detail);
  }
  ASSERT_EQ(loads.size(), 4u);
  EXPECT_EQ(loads[3], "0 DC-09 accounts from " + settings_.dc09.accounts +
                          ", 1 line skipped; cannot read " + settings_.dc09.accounts +
                          ": No such file or directory");
}

}  // namespace
}  // namespace gateway
