#include "channels/reserve_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "channels/console_link.h"
#include "channels/console_worker.h"
#include "channels/port_error.h"
#include "fixtures/answering_console.h"
#include "fixtures/eventually.h"
#include "fixtures/held_reset.h"
#include "fixtures/pty_pair.h"
#include "fixtures/queue_dispatcher.h"
#include "fixtures/recording_journal.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Alarm E130 of object 1234, group 01, zone 005, and the frame it becomes.
const std::string kAlarm = "5010 181234E13001005\x14";
const Bytes kAlarmFrame = {0x1E, 0x06, 0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0};
// An event without a translation: a frame of 7 bytes, never sent.
const std::string kUntranslated = "5010 181234E99901001\x14";
// An account that is not decimal: the translation fails.
const std::string kBadAccount = "5010 1812A4E13001005\x14";
const Bytes kAck = {0x06};
const Bytes kConsoleAck = {0xA1, 0xA2, 0xA3, 0xA4};

// The test plays the modem on one pseudo-terminal and the console on another. The receive
// events reach the test's thread (as they reach the main thread), which queues each as a job of
// a console worker, as the gateway does.
class ReserveRelayTest : public ::testing::Test {
 protected:
  ReserveRelayTest() {
    reserve_.SetPortName(modem_.PortName());
    reserve_.SetBaudRate(kBaudPosition115200);
    reserve_.SetReceiveHandler(
        [this](int, std::function<void()> done) {
          ++events_;
          worker_.Post([this, done](std::stop_token stop) {
            relay_.OnReceive(stop);
            done();
          });
        },
        &dispatcher_);
    link_.SetPortName(console_pty_.PortName());
  }

  void SetUp() override {
    ASSERT_TRUE(reserve_.Open());
    ASSERT_TRUE(link_.Open());
  }
  ~ReserveRelayTest() override {
    heard_.Release();
    worker_.Stop();
  }

  void SendFromModem(const std::string& text) { modem_.Write(BytesOf(text)); }

  // Handles receive events until `lines` lines are logged, then a little longer, so that an
  // event that should not come has its chance.
  void RunUntilLogged(std::size_t lines) {
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return Log().size() >= lines; }, 3s))
        << Log().size() << " lines";
    dispatcher_.RunFor(80ms);
    worker_.WaitIdle();
    EXPECT_EQ(Log().size(), lines);
  }

  // A job that holds the console worker (as a fault report that waits for its reply does) until
  // the returned promise is kept.
  std::promise<void> HoldTheWorker() {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    worker_.Post([released](std::stop_token) { released.wait(); });
    return release;
  }

  std::vector<Bytes> Log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // Link tests pass or not, as the last one decided.
  void SetLinkTestsPass(bool pass) {
    LinkTest::Result result;
    result.read = true;
    if (pass) result.reply = {1, 2, 3, 4};
    link_test_.Apply(result);
  }

  // What the modem received within a short while.
  Bytes ModemReceived() { return modem_.ReadFor(50ms); }

  PtyPair modem_;
  PtyPair console_pty_;
  QueueDispatcher dispatcher_;
  SerialPort reserve_;
  ConsoleLink link_;
  HeldReset heard_;
  LinkTest link_test_;

  mutable std::mutex mutex_;
  std::vector<Bytes> log_;
  std::vector<std::string> write_failures_;
  int events_ = 0;

  RecordingJournal journal_;
  ConsoleHealth health_;
  ReserveRelay relay_{reserve_,
                      link_,
                      heard_,
                      link_test_,
                      health_,
                      journal_,
                      ReserveRelayHooks{
                          [this](const Bytes& received) {
                            std::lock_guard lock(mutex_);
                            log_.push_back(received);
                          },
                          [this](const std::string& failure) {
                            std::lock_guard lock(mutex_);
                            write_failures_.push_back(failure);
                          },
                      }};
  // Last, so that it ends first: no job runs once the rest goes.
  ConsoleWorker worker_;
};

TEST_F(ReserveRelayTest, BurstIsLoggedOnceRelayedAsOneFrameAndAcknowledgedOnce) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SendFromModem(kAlarm);
  RunUntilLogged(1);
  EXPECT_EQ(Log()[0], BytesOf(kAlarm));
  ASSERT_TRUE(console.WaitForFrames(1, 1s));
  EXPECT_EQ(console.Frames(), std::vector<Bytes>{kAlarmFrame});
  EXPECT_EQ(ModemReceived(), kAck);
  EXPECT_EQ(events_, 1);
  EXPECT_EQ(heard_.Accounts(), std::vector<std::string>{"1234"});
  EXPECT_TRUE(write_failures_.empty());
  EXPECT_FALSE(link_.Busy());
}

// The event is a job of the console worker: while another job holds the worker (a report that
// waits for its reply), nothing is read, and the bytes wait in the port, together with what comes
// meanwhile.
TEST_F(ReserveRelayTest, WaitsBehindTheWorkersJobWithoutReading) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  {
    std::promise<void> release = HoldTheWorker();
    SendFromModem(kAlarm);
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
    dispatcher_.RunFor(100ms);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(events_, 1);  // no second event while the first is not over
    release.set_value();
  }
  RunUntilLogged(1);
  EXPECT_EQ(Log()[0], BytesOf(kAlarm));
  ASSERT_TRUE(console.WaitForFrames(1, 1s));
  EXPECT_EQ(ModemReceived(), kAck);

  {
    std::promise<void> release = HoldTheWorker();
    SendFromModem(kAlarm);
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 2; }, 2s));
    SendFromModem("OK");
    release.set_value();
  }
  // "OK" came while the event waited for its turn: it is read with the message, and the event
  // it owes finds nothing.
  RunUntilLogged(3);
  EXPECT_EQ(Log()[1], BytesOf(kAlarm + "OK"));
  EXPECT_EQ(Log()[2], Bytes{});
  EXPECT_EQ(console.Frames().size(), 1u);
  EXPECT_TRUE(ModemReceived().empty());
}

// A relay holds the link (a network relay, or a report): the event reads its message at once and
// waits for the link with it, at the first rank.
TEST_F(ReserveRelayTest, ReadsAtOnceAndWaitsForTheLinkHeldByAnExchange) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  std::unique_ptr<LinkSession> held = link_.Acquire({}, 1);
  SendFromModem(kAlarm);
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return Log().size() == 1; }, 2s));
  EXPECT_TRUE(Eventually([&] { return link_.WaitingCount() == 1; }));
  EXPECT_TRUE(console.Frames().empty());
  held.reset();
  RunUntilLogged(1);
  ASSERT_TRUE(console.WaitForFrames(1, 1s));
  EXPECT_EQ(ModemReceived(), kAck);
}

TEST_F(ReserveRelayTest, MessageInPiecesIsLoggedPieceByPieceAndRejected) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SendFromModem(kAlarm.substr(0, 8));
  RunUntilLogged(1);
  SendFromModem(kAlarm.substr(8));
  RunUntilLogged(2);
  EXPECT_EQ(Log(), (std::vector<Bytes>{BytesOf(kAlarm.substr(0, 8)), BytesOf(kAlarm.substr(8))}));
  EXPECT_TRUE(console.Frames().empty());
  EXPECT_TRUE(ModemReceived().empty());
  EXPECT_TRUE(heard_.Accounts().empty());  // never translated
}

// The rest of a message that comes during the event's 40 ms wait is read with its start; the
// arrival still owes the port one more event, which finds nothing and logs a bare arrow.
TEST_F(ReserveRelayTest, RestArrivingDuringTheWaitIsReadWithItsStartAndRaisesAnEmptyEvent) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SendFromModem(kAlarm.substr(0, 8));
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
  SendFromModem(kAlarm.substr(8));  // the job waits its 40 ms now
  RunUntilLogged(2);
  EXPECT_EQ(Log(), (std::vector<Bytes>{BytesOf(kAlarm), Bytes{}}));
  EXPECT_EQ(console.Frames(), std::vector<Bytes>{kAlarmFrame});
  EXPECT_EQ(ModemReceived(), kAck);
}

TEST_F(ReserveRelayTest, EveryReadIsJournaledWithItsOutcome) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SendFromModem(kAlarm);
  RunUntilLogged(1);
  SendFromModem("RING\r\n");
  RunUntilLogged(2);
  console.SetReply({});
  SendFromModem(kAlarm);
  RunUntilLogged(3);
  const std::vector<EventRecord> records = journal_.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].channel, Channel::kReserve);
  EXPECT_EQ(records[0].peer, modem_.PortName());
  EXPECT_EQ(records[0].outcome, Outcome::kAcknowledged);
  EXPECT_EQ(records[0].received, BytesOf(kAlarm));
  EXPECT_EQ(records[0].account, "1234");
  EXPECT_EQ(records[0].code, "E130");
  EXPECT_EQ(records[0].frame, kAlarmFrame);
  EXPECT_EQ(records[0].reply, kConsoleAck);
  EXPECT_EQ(records[1].outcome, Outcome::kRejected);
  EXPECT_EQ(records[1].received, BytesOf("RING\r\n"));
  EXPECT_EQ(records[2].outcome, Outcome::kNotAcknowledged);
  EXPECT_TRUE(records[2].reply.empty());
}

TEST_F(ReserveRelayTest, EventThatFindsNothingLeftLogsAnEmptyLineAndNothingElse) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  {
    std::promise<void> release = HoldTheWorker();
    SendFromModem(kAlarm);
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
    // Another reader takes the bytes while the event waits for its turn.
    EXPECT_EQ(reserve_.Read(400), BytesOf(kAlarm));
    release.set_value();
  }
  RunUntilLogged(1);
  EXPECT_EQ(Log()[0], Bytes{});
  EXPECT_TRUE(console.Frames().empty());
  EXPECT_TRUE(ModemReceived().empty());
  const std::vector<EventRecord> records = journal_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kRejected);
  EXPECT_EQ(records[0].detail, "nothing to read");
}

TEST_F(ReserveRelayTest, UntranslatedEventIsAcknowledgedOnlyWhileLinkTestsPass) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  std::size_t lines = 0;
  for (const bool pass : {false, true}) {
    SCOPED_TRACE(pass);
    SetLinkTestsPass(pass);
    SendFromModem(kUntranslated);
    RunUntilLogged(++lines);
    EXPECT_EQ(ModemReceived(), pass ? kAck : Bytes{});
  }
  EXPECT_EQ(heard_.Accounts(), std::vector<std::string>(2, "1234"));  // heard all the same
  EXPECT_TRUE(console.Frames().empty());
}

TEST_F(ReserveRelayTest, ConsoleReplyOtherThanFourBytesWritesNothingToTheModem) {
  AnsweringConsole console(console_pty_);
  const Bytes kReplies[] = {{}, {0x06, 0x06, 0x06}, {0x06, 0x06, 0x06, 0x06, 0x06}};
  std::size_t lines = 0;
  for (const Bytes& reply : kReplies) {
    SCOPED_TRACE(reply.size());
    console.SetReply(reply);
    SendFromModem(kAlarm);
    RunUntilLogged(++lines);
    EXPECT_TRUE(ModemReceived().empty());
  }
  EXPECT_EQ(console.Frames().size(), 3u);
}

TEST_F(ReserveRelayTest, TranslationFailureEndsTheEventAndLaterMessagesStillCome) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SetLinkTestsPass(true);
  SendFromModem(kBadAccount);
  RunUntilLogged(1);
  EXPECT_TRUE(ModemReceived().empty());
  EXPECT_TRUE(console.Frames().empty());
  ASSERT_EQ(journal_.Records().size(), 1u);
  EXPECT_EQ(journal_.Records()[0].outcome, Outcome::kConversionError);
  EXPECT_TRUE(journal_.Records()[0].frame.empty());

  SendFromModem(kAlarm);
  RunUntilLogged(2);
  EXPECT_EQ(ModemReceived(), kAck);
  EXPECT_EQ(console.Frames(), std::vector<Bytes>{kAlarmFrame});
}

TEST_F(ReserveRelayTest, ConsoleWriteFailureAsksForTheHandlingOnce) {
  console_pty_.CloseMaster();  // the console's end of the line is gone: writes fail
  SendFromModem(kAlarm);
  RunUntilLogged(1);
  ASSERT_EQ(write_failures_.size(), 1u);
  EXPECT_TRUE(write_failures_[0].starts_with(kErrWrite)) << write_failures_[0];
  EXPECT_FALSE(link_.IsOpen());  // the hung-up line closed it
  EXPECT_TRUE(ModemReceived().empty());
  const std::vector<EventRecord> records = journal_.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, Outcome::kConsoleFailure);
  EXPECT_EQ(records[0].frame, kAlarmFrame);
  EXPECT_TRUE(records[0].reply.empty());
}

// A Disconnect stops the console's jobs and closes the console port under the relay: nothing is
// acknowledged, and the console has not failed.
TEST_F(ReserveRelayTest, ADisconnectUnderTheRelayIsNoConsoleFailure) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  heard_.Hold();
  SendFromModem(kAlarm);
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
  ASSERT_TRUE(heard_.WaitHeld());
  worker_.CancelAll();
  link_.Close();
  heard_.Release();
  RunUntilLogged(1);
  EXPECT_TRUE(write_failures_.empty());
  EXPECT_TRUE(ModemReceived().empty());
  ASSERT_EQ(journal_.Records().size(), 1u);
  EXPECT_EQ(journal_.Records()[0].outcome, Outcome::kNotAcknowledged);
}

// A stop (a Disconnect, the end of the program) ends the event in its wait, before the read: the
// bytes stay, and the port raises the event again for them.
TEST_F(ReserveRelayTest, AStopBeforeTheReadLeavesTheBytesForTheNextEvent) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  SendFromModem(kAlarm);
  EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
  worker_.CancelAll();  // during its 40 ms wait
  worker_.WaitIdle();
  EXPECT_TRUE(Log().empty());
  RunUntilLogged(1);
  EXPECT_EQ(Log()[0], BytesOf(kAlarm));
  EXPECT_EQ(ModemReceived(), kAck);
}

TEST_F(ReserveRelayTest, ReservePortClosedMeanwhileEndsTheEventQuietly) {
  AnsweringConsole console(console_pty_, kConsoleAck);
  // Closed before the read of the message: the read fails, nothing is logged.
  {
    std::promise<void> release = HoldTheWorker();
    SendFromModem(kAlarm);
    EXPECT_TRUE(dispatcher_.RunUntil([&] { return events_ >= 1; }, 2s));
    reserve_.Close();
    release.set_value();
  }
  worker_.WaitIdle();
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(console.Frames().empty());
  // Closed before the acknowledgement is written: the modem gets nothing.
  modem_.ReadFor(10ms);
  ASSERT_TRUE(reserve_.Open());
  heard_.Hold();
  SendFromModem(kAlarm);
  ASSERT_TRUE(dispatcher_.RunUntil([&] { return !Log().empty(); }, 2s));
  ASSERT_TRUE(heard_.WaitHeld());
  reserve_.Close();
  heard_.Release();
  worker_.WaitIdle();
  EXPECT_EQ(console.Frames().size(), 1u);
  EXPECT_TRUE(ModemReceived().empty());
  EXPECT_EQ(journal_.Records().back().detail,
            "the acknowledgement could not be written to the modem");

  // Opened again, the port raises events for new arrivals.
  modem_.ReadFor(10ms);
  ASSERT_TRUE(reserve_.Open());
  SendFromModem(kAlarm);
  RunUntilLogged(2);
  EXPECT_EQ(ModemReceived(), kAck);
}

}  // namespace
}  // namespace gateway
