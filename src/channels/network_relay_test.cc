#include "channels/network_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "channels/port_error.h"
#include "fixtures/answering_console.h"
#include "fixtures/eventually.h"
#include "fixtures/held_reset.h"
#include "fixtures/loopback_client.h"
#include "fixtures/pty_pair.h"
#include "fixtures/recording_journal.h"
#include "frames/bytes.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Frame = AnsweringConsole::Frame;

// Reached only when something is broken.
constexpr auto kPatience = 10s;
// How long the tests listen to be sure that nothing comes: longer than a whole relay turn.
constexpr auto kQuiet = 300ms;

const std::string kAck("\x06", 1);
const std::string kPoll("\x07\x00", 2);

// A receiver line of receiver 01, line 0, group 01, ended by DC4.
std::string Line(const std::string& account, const std::string& code = "E130",
                 const std::string& zone = "005") {
  return "5010 18" + account + code + "01" + zone + "\x14";
}

// The frame the console should receive for `line`.
Frame FrameFor(const std::string& line) {
  HeldReset ignored;
  return TranslateEvent(line, ignored);
}

// The relay on a loopback server, with the test's console on a pseudo-terminal.
class NetworkRelayTest : public testing::Test {
 protected:
  NetworkRelayTest() {
    link_.SetPortName(pty_.PortName());
    link_.Open();
    server_.SetBinding("127.0.0.1", 0);
    server_.Activate();
  }
  ~NetworkRelayTest() override { heard_.Release(); }

  std::unique_ptr<LoopbackClient> Connect() {
    return std::make_unique<LoopbackClient>(server_.LocalPort());
  }

  // The bytes are sent and the relay has journaled them as one buffer, so it has read them and
  // is done with them.
  void SendAndWaitRead(LoopbackClient& client, const std::string& bytes) {
    const std::size_t before = journal_.Records().size();
    client.Send(bytes);
    ASSERT_TRUE(Eventually([&] {
      const std::vector<EventRecord> records = journal_.Records();
      return records.size() > before && records.back().received == BytesOf(bytes);
    }));
  }

  // The bytes are sent and their relay waits for the console link behind `waiting_before`.
  void SendAndWaitForTheLink(LoopbackClient& client, const std::string& bytes,
                             int waiting_before = 0) {
    client.Send(bytes);
    ASSERT_TRUE(Eventually([&] { return link_.WaitingCount() == waiting_before + 1; }));
  }

  // Link tests pass or not, as the last one decided.
  void SetLinkTestsPass(bool pass) {
    LinkTest::Result result;
    result.read = true;
    if (pass) result.reply = {1, 2, 3, 4};
    link_test_.Apply(result);
  }

  std::string WriteFailureText() const {
    std::lock_guard lock(failure_mutex_);
    return write_failure_text_;
  }

  // A closed peer's last turn reads an empty buffer and stores it as the last message; waiting
  // for the connection to end keeps that from landing on top of the next connection's line.
  void HangUp(std::unique_ptr<LoopbackClient>& client) {
    client.reset();
    ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == 0; }));
  }

  // The relay lets the link go after its reply or close reaches the peer, so the peer may see
  // the end of the turn a moment before the link is free.
  bool LinkFree() {
    return Eventually([&] { return !link_.Busy(); });
  }

  PtyPair pty_;
  AnsweringConsole console_{pty_};
  ConsoleLink link_;
  LinkTest link_test_;
  HeldReset heard_;
  PollRequest poll_;
  std::atomic<int> write_failure_requests_{0};
  mutable std::mutex failure_mutex_;
  std::string write_failure_text_;
  std::atomic<int> connect_calls_{0};
  std::atomic<int> execute_calls_{0};
  RecordingJournal journal_;
  ConsoleHealth health_;
  NetworkRelay relay_{
      heard_, link_, poll_, link_test_, health_, journal_, [this](const std::string& failure) {
        ++write_failure_requests_;
        std::lock_guard lock(failure_mutex_);
        write_failure_text_ = failure;
      }};
  // Last, so that it stops first: no relay runs once the rest goes.
  TcpServer server_{TcpHandlers{
      [this](TcpConnection&) {
        CapConnections(server_);
        ++connect_calls_;
      },
      [this](TcpConnection& connection) {
        ++execute_calls_;
        relay_.Execute(connection);
      },
      nullptr,
  }};
};

TEST_F(NetworkRelayTest, LineInOneSegmentReachesTheConsoleAndIsAcknowledgedWithOneByte) {
  const std::string line = Line("1234");
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(line);
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_EQ(client->Receive(1, kQuiet), "");
  const Frame kFrame = {0x1E, 0x06, 0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0};
  EXPECT_EQ(console_.Frames(), std::vector<Frame>{kFrame});
  EXPECT_EQ(console_.StrayBytes(), 0u);
  EXPECT_TRUE(LinkFree());
  EXPECT_EQ(heard_.Accounts(), std::vector<std::string>{"1234"});

  // The connection stays for the next line.
  client->Send(line);
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_EQ(console_.Frames().size(), 2u);
}

TEST_F(NetworkRelayTest, BuffersThatAreNotOneWholeLineAreDroppedSilently) {
  const std::string line = Line("1234");
  struct Case {
    const char* name;
    std::vector<std::string> buffers;  // each read on its own
  };
  const Case kCases[] = {
      {"split in two", {line.substr(0, 10), line.substr(10)}},
      {"two lines waiting together", {line + Line("0427")}},
      {"one byte too many", {line + "0"}},
  };
  std::size_t frames = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<LoopbackClient> client = Connect();
    for (const std::string& buffer : c.buffers) SendAndWaitRead(*client, buffer);
    // Replies keep their order: anything the dropped buffers caused would come first.
    client->Send(line);
    EXPECT_EQ(client->Receive(1, kPatience), kAck);
    EXPECT_EQ(console_.Frames().size(), ++frames);
    HangUp(client);
  }
  EXPECT_EQ(console_.StrayBytes(), 0u);
}

TEST_F(NetworkRelayTest, EventWithoutFrameIsAcknowledgedOnlyWhileTheLinkTestPasses) {
  const std::string untranslated = Line("1234", "E999", "001");
  struct Case {
    bool link_tests_pass;
    std::string expected;
  };
  for (const Case& c : {Case{false, ""}, Case{true, kAck}}) {
    SCOPED_TRACE(c.link_tests_pass);
    SetLinkTestsPass(c.link_tests_pass);
    std::unique_ptr<LoopbackClient> client = Connect();
    SendAndWaitRead(*client, untranslated);
    EXPECT_EQ(client->Receive(1, c.expected.empty() ? kQuiet : kPatience), c.expected);
    EXPECT_EQ(client->Receive(1, kQuiet), "");
    EXPECT_TRUE(LinkFree());
    HangUp(client);
  }
  EXPECT_TRUE(console_.Frames().empty());
  EXPECT_EQ(console_.StrayBytes(), 0u);
  EXPECT_EQ(heard_.Accounts(), std::vector<std::string>(2, "1234"));
}

// Every buffer a communicator sends leaves one record of what became of it, filled in where the
// relay decided it.
TEST_F(NetworkRelayTest, EveryBufferIsJournaledWithItsOutcome) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string sent;
    Outcome outcome;
    bool frame;  // a frame went to the console
  };
  const std::vector<Case> cases = {
      {"acknowledged",
       [&] {
         console_.SetReply({1, 2, 3, 4});
       },
       Line("1234"), Outcome::kAcknowledged, true},
      {"poll reply", [&] { poll_.Arm("0427"); }, Line("0427"), Outcome::kPollReply, true},
      {"no event, link tests pass", [&] { SetLinkTestsPass(true); }, Line("1234", "E602", "000"),
       Outcome::kUntranslatedAcknowledged, false},
      {"no event, no link test passed", [&] { SetLinkTestsPass(false); },
       Line("1234", "E602", "000"), Outcome::kNotAcknowledged, false},
      {"console answers 3 bytes",
       [&] {
         console_.SetReply({1, 2, 3});
       },
       Line("1234"), Outcome::kNotAcknowledged, true},
      {"junk", [] {}, "hello", Outcome::kRejected, false},
      {"letter in the account", [] {}, Line("12A4"), Outcome::kConversionError, false},
      // A closed port is no console that failed: the failure was told when it closed.
      {"console port closed", [&] { link_.Close(); }, Line("1234"), Outcome::kNotAcknowledged,
       false},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::unique_ptr<LoopbackClient> client = Connect();
    const std::int64_t before = WallClockMicros();
    SendAndWaitRead(*client, c.sent);
    ASSERT_TRUE(Eventually([&] { return journal_.Records().size() > seen; }));
    const EventRecord record = journal_.Records()[seen++];
    EXPECT_EQ(record.outcome, c.outcome) << OutcomeName(record.outcome);
    EXPECT_EQ(record.channel, Channel::kNetwork);
    EXPECT_EQ(record.received, BytesOf(c.sent));
    EXPECT_GE(record.time_us, before);
    EXPECT_TRUE(record.peer.starts_with("127.0.0.1:")) << record.peer;
    EXPECT_GT(record.connection, 0);
    // From receipt to the answer: within the time the test saw pass (a little more for the
    // two clocks).
    ASSERT_TRUE(record.latency_ms.has_value());
    EXPECT_LE(*record.latency_ms, (WallClockMicros() - before) / 1000.0 + 1.0);
    if (c.sent.size() == 21) {
      EXPECT_EQ(record.account, c.sent.substr(7, 4));
      EXPECT_EQ(record.code, c.sent.substr(11, 4));
    }
    EXPECT_EQ(record.frame.empty(), !c.frame);
    if (c.frame) {
      EXPECT_EQ(record.frame, FrameFor(c.sent));
    }
    if (c.outcome == Outcome::kAcknowledged) {
      EXPECT_EQ(record.reply, (Bytes{1, 2, 3, 4}));
    }
    client->Close();
    ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == 0; }));
    seen = journal_.Records().size();  // the closed connection's last, empty read
    console_.SetReply({0x06, 0x06, 0x06, 0x06});
    ASSERT_TRUE(link_.Open());
  }
  // A closing peer's empty read is journaled too: nothing it sent is left out.
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(Line("1234"));
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  HangUp(client);
  ASSERT_TRUE(Eventually([&] { return journal_.Records().size() == seen + 2; }));
  const std::vector<EventRecord> records = journal_.Records();
  EXPECT_EQ(records.back().received, Bytes{});
  EXPECT_EQ(records.back().outcome, Outcome::kRejected);
  EXPECT_EQ(records.back().detail, "the communicator closed the connection");
}

TEST_F(NetworkRelayTest, PollRequestAnswersItsAccountOnceWithThePollReply) {
  std::atomic<int> consumed{0};
  poll_.SetOnConsumed([&](const std::string&) { ++consumed; });
  poll_.Arm("0427");
  std::unique_ptr<LoopbackClient> client = Connect();

  client->Send(Line("1234"));
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_TRUE(poll_.Armed());

  client->Send(Line("0427"));
  EXPECT_EQ(client->Receive(2, kPatience), kPoll);
  EXPECT_FALSE(poll_.Armed());
  // Told once the reply has gone, so a moment after the peer may have it.
  EXPECT_TRUE(Eventually([&] { return consumed == 1; }));

  client->Send(Line("0427"));
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_EQ(client->Receive(1, kQuiet), "");
  EXPECT_EQ(consumed, 1);
  EXPECT_EQ(console_.Frames().size(), 3u);
}

TEST_F(NetworkRelayTest, PollReplyThatCannotBeWrittenLeavesTheRequestArmed) {
  std::atomic<int> consumed{0};
  poll_.SetOnConsumed([&](const std::string&) { ++consumed; });
  poll_.Arm("0427");
  std::unique_ptr<LoopbackClient> client = Connect();
  heard_.Hold();
  client->Send(Line("0427"));
  ASSERT_TRUE(heard_.WaitHeld());
  client->Reset();  // gone before the console's acknowledgement comes back
  heard_.Release();
  ASSERT_TRUE(console_.WaitForFrames(1, kPatience));
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == 0; }));
  EXPECT_TRUE(poll_.Armed());
  EXPECT_EQ(consumed, 0);

  std::unique_ptr<LoopbackClient> again = Connect();
  again->Send(Line("0427"));
  EXPECT_EQ(again->Receive(2, kPatience), kPoll);
  EXPECT_TRUE(Eventually([&] { return consumed == 1; }));
}

TEST_F(NetworkRelayTest, ReplyOfAnyLengthButFourSendsNothingAndKeepsThePollArmed) {
  poll_.Arm("0427");
  std::unique_ptr<LoopbackClient> client = Connect();
  const std::string line = Line("0427");
  std::size_t frames = 0;
  for (const Frame& reply : {Frame{}, Frame{1, 2, 3}, Frame{1, 2, 3, 4, 5}}) {
    SCOPED_TRACE(reply.size());
    console_.SetReply(reply);
    client->Send(line);
    ASSERT_TRUE(console_.WaitForFrames(++frames, kPatience));
    EXPECT_EQ(client->Receive(1, kQuiet), "");
    EXPECT_TRUE(poll_.Armed());
    EXPECT_TRUE(LinkFree());
  }
  console_.SetReply({9, 9, 9, 9});
  client->Send(line);
  EXPECT_EQ(client->Receive(2, kPatience), kPoll);
}

// Three relayed frames in a row without an acknowledgement tell that the console does not
// answer; the next acknowledgement that it does again. Messages without a frame tell nothing.
TEST_F(NetworkRelayTest, FramesWithoutAcknowledgementTellThatTheConsoleDoesNotAnswer) {
  std::unique_ptr<LoopbackClient> client = Connect();
  console_.SetReply({});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(health_.Now().Answering()) << i;
    const std::size_t frames = console_.Frames().size();
    client->Send(Line("1234"));
    ASSERT_TRUE(console_.WaitForFrames(frames + 1, kPatience));
    ASSERT_TRUE(LinkFree());
    SetLinkTestsPass(true);
    SendAndWaitRead(*client, Line("1234", "E602", "000"));  // no frame: tells nothing
    EXPECT_EQ(client->Receive(1, kPatience), kAck);
  }
  EXPECT_FALSE(health_.Now().Answering());
  EXPECT_TRUE(health_.Now().frames_failing_since.has_value());
  console_.SetReply({6, 6, 6, 6});
  client->Send(Line("1234"));
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_TRUE(health_.Now().Answering());
}

TEST_F(NetworkRelayTest, AtTheCapEachNewConnectionClosesTheOldest) {
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kConnectionCap; ++i) {
    clients.push_back(Connect());
    // A few ahead of the server at most: a full backlog delays connections by a second.
    ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() > i - 8; }));
  }
  ASSERT_TRUE(Eventually([&] { return connect_calls_ == kConnectionCap; }));
  EXPECT_FALSE(clients[0]->WaitClosed(kQuiet));  // at the cap, nothing closes yet

  clients.push_back(Connect());
  EXPECT_TRUE(clients[0]->WaitClosed(kPatience));
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == kConnectionCap; }));
  EXPECT_FALSE(clients[1]->WaitClosed(kQuiet));
  clients.push_back(Connect());
  EXPECT_TRUE(clients[1]->WaitClosed(kPatience));
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == kConnectionCap; }));

  // The survivors still relay.
  clients.back()->Send(Line("1234"));
  EXPECT_EQ(clients.back()->Receive(1, kPatience), kAck);
}

// The cap counts the live connections at the moment each is added: a burst of connections in
// less than a second closes one old connection for each, and never lets the count pass the cap.
TEST_F(NetworkRelayTest, ABurstPastTheCapClosesOneOldConnectionForEach) {
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (int i = 0; i < kConnectionCap; ++i) {
    clients.push_back(Connect());
    ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() > i - 8; }));
  }
  ASSERT_TRUE(Eventually([&] { return connect_calls_ == kConnectionCap; }));
  constexpr int kBurst = 10;
  for (int i = 0; i < kBurst; ++i) clients.push_back(Connect());
  ASSERT_TRUE(Eventually([&] { return connect_calls_ == kConnectionCap + kBurst; }));
  for (int i = 0; i < kBurst; ++i) EXPECT_TRUE(clients[i]->WaitClosed(kPatience)) << i;
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == kConnectionCap; }));
  EXPECT_FALSE(clients[kBurst]->WaitClosed(kQuiet));
  EXPECT_FALSE(clients.back()->WaitClosed(kQuiet));
}

TEST_F(NetworkRelayTest, AfterARestartTheCapCountsOnlyTheLiveConnections) {
  server_.Deactivate();
  server_.Activate();
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(Line("1234"));
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
}

TEST_F(NetworkRelayTest, PeerThatClosesCostsOneConsoleReadAndNothingElse) {
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(Line("1234"));
  ASSERT_EQ(client->Receive(1, kPatience), kAck);

  // Bytes from the console outside any exchange: the empty buffer's preliminary read takes them.
  pty_.Write(Bytes{0xAA, 0xBB});
  client->Close();
  ASSERT_TRUE(Eventually([&] { return server_.ConnectionCount() == 0; }));
  EXPECT_TRUE(LinkFree());
  EXPECT_EQ(console_.Frames().size(), 1u);
  std::unique_ptr<ConsoleSession> session = link_.BeginExchange({});
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->Read(40), Bytes{});
}

TEST_F(NetworkRelayTest, ConversionErrorClosesTheConnectionWithoutReply) {
  const std::string line = Line("12A4");
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(line);
  std::string before_close;
  EXPECT_TRUE(client->WaitClosed(kPatience, &before_close));
  EXPECT_EQ(before_close, "");
  EXPECT_TRUE(LinkFree());
  EXPECT_TRUE(console_.Frames().empty());
  EXPECT_EQ(console_.StrayBytes(), 0u);
}

TEST_F(NetworkRelayTest, WhileTheConsolePortIsClosedEveryBufferClosesItsConnection) {
  ASSERT_TRUE(link_.Close());
  for (const std::string& buffer : {Line("1234"), std::string("hello"), Line("12A4")}) {
    SCOPED_TRACE(buffer);
    std::unique_ptr<LoopbackClient> client = Connect();
    client->Send(buffer);
    std::string before_close;
    EXPECT_TRUE(client->WaitClosed(kPatience, &before_close));
    EXPECT_EQ(before_close, "");
  }
  EXPECT_TRUE(LinkFree());
  EXPECT_TRUE(console_.Frames().empty());
  EXPECT_EQ(write_failure_requests_, 0);
}

TEST_F(NetworkRelayTest, ConsoleWriteFailureAcknowledgesNothingAndAsksForTheHandlingOnce) {
  heard_.Hold();
  std::unique_ptr<LoopbackClient> first = Connect();
  first->Send(Line("1234"));
  ASSERT_TRUE(heard_.WaitHeld());  // the first relay holds the link, past its console read
  std::unique_ptr<LoopbackClient> second = Connect();
  SendAndWaitForTheLink(*second, Line("0427"));

  console_.Stop();
  pty_.CloseMaster();  // the console's line goes: every write on it fails
  heard_.Release();

  for (LoopbackClient* client : {first.get(), second.get()}) {
    std::string before_close;
    EXPECT_TRUE(client->WaitClosed(kPatience, &before_close));
    EXPECT_EQ(before_close, "");
  }
  EXPECT_EQ(write_failure_requests_, 1);
  // The operator's text, and beside it the device and what became of it.
  EXPECT_EQ(WriteFailureText(), std::string(kErrWrite) + " (" + pty_.SlavePath() +
                                    ": the line hung up (the device has gone))");
  EXPECT_FALSE(link_.IsOpen());
  EXPECT_TRUE(LinkFree());
}

// A Disconnect closes the console port under a relay: its exchange fails, nothing is
// acknowledged, and the console has not failed.
TEST_F(NetworkRelayTest, APortClosedByTheGatewayUnderARelayIsNoConsoleFailure) {
  heard_.Hold();
  std::unique_ptr<LoopbackClient> client = Connect();
  client->Send(Line("1234"));
  ASSERT_TRUE(heard_.WaitHeld());  // past its preliminary read, before its frame
  ASSERT_TRUE(link_.Close());
  ASSERT_TRUE(link_.Open());  // and a Connect after it: the relay's exchange was on the old port
  heard_.Release();
  std::string before_close;
  EXPECT_TRUE(client->WaitClosed(kPatience, &before_close));
  EXPECT_EQ(before_close, "");
  EXPECT_EQ(write_failure_requests_, 0);
  EXPECT_TRUE(console_.Frames().empty());
  ASSERT_TRUE(Eventually([&] { return !journal_.Records().empty(); }));
  const EventRecord record = journal_.Records().front();
  EXPECT_EQ(record.outcome, Outcome::kNotAcknowledged) << OutcomeName(record.outcome);
  EXPECT_EQ(record.detail, "the console port was closed");
}

TEST_F(NetworkRelayTest, WaitsForTheLinkWhileAConsoleJobHoldsIt) {
  std::unique_ptr<ConsoleSession> job = link_.BeginExchange({});
  std::unique_ptr<LoopbackClient> client = Connect();
  SendAndWaitForTheLink(*client, Line("1234"));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(console_.Frames().empty());
  job.reset();
  EXPECT_EQ(client->Receive(1, kPatience), kAck);
  EXPECT_EQ(console_.Frames().size(), 1u);
}

TEST_F(NetworkRelayTest, StopEndsTheWaitForTheLink) {
  std::unique_ptr<ConsoleSession> job = link_.BeginExchange({});
  std::unique_ptr<LoopbackClient> client = Connect();
  SendAndWaitForTheLink(*client, Line("1234"));
  const auto start = Clock::now();
  EXPECT_NO_THROW(server_.Deactivate());  // throws when a thread is still running after 5 s
  EXPECT_LT(Clock::now() - start, 4s);
  EXPECT_EQ(server_.ConnectionCount(), 0);
  EXPECT_TRUE(client->WaitClosed(kPatience));
  EXPECT_EQ(link_.WaitingCount(), 0);
}

TEST_F(NetworkRelayTest, ManyConnectionsAtOnceNeverInterleaveOnTheConsole) {
  constexpr int kClients = 8;
  constexpr int kLinesEach = 5;
  const std::string polled = "1003";
  poll_.Arm(polled);
  std::vector<std::string> accounts;
  std::set<Frame> expected_frames;
  for (int c = 0; c < kClients; ++c) {
    accounts.push_back(std::to_string(1001 + c));
    expected_frames.insert(FrameFor(Line(accounts.back())));
  }
  std::vector<std::vector<std::string>> replies(kClients);
  {
    std::vector<std::jthread> senders;
    for (int c = 0; c < kClients; ++c) {
      senders.emplace_back([&, c] {
        LoopbackClient client(server_.LocalPort());
        for (int i = 0; i < kLinesEach; ++i) {
          client.Send(Line(accounts[c]));
          std::string reply = client.Receive(1, kPatience);
          if (reply == "\x07") reply += client.Receive(1, kPatience);
          replies[c].push_back(reply);
        }
      });
    }
  }
  const std::vector<Frame> frames = console_.Frames();
  EXPECT_EQ(frames.size(), std::size_t{kClients * kLinesEach});
  for (const Frame& frame : frames) EXPECT_EQ(expected_frames.count(frame), 1u) << HexPairs(frame);
  EXPECT_EQ(console_.StrayBytes(), 0u);
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(accounts[c]);
    const auto polls = std::count(replies[c].begin(), replies[c].end(), kPoll);
    const auto acks = std::count(replies[c].begin(), replies[c].end(), kAck);
    EXPECT_EQ(polls, accounts[c] == polled ? 1 : 0);
    EXPECT_EQ(acks + polls, kLinesEach);
  }
  EXPECT_FALSE(poll_.Armed());
}

}  // namespace
}  // namespace gateway
