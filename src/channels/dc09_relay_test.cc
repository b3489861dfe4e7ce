/*
 * Tests that drive Dc09Relay end to end over a real ConsoleLink on a pseudo-terminal pair, with a
 * fake console that answers frames. The fixture feeds parsed frames to OnFrame through Send, the
 * way the server's loop would, and gathers each answer under a mutex and condition variable. Tests
 * wait for a count of answers, journal records or console frames, and sleep kQuiet only to show
 * that nothing more arrives. Several tests hold the console link themselves with Acquire so that
 * copies queue behind it, then release it at the end of a scope to watch ordering, retransmissions
 * and cancellation.
 */
#include "channels/dc09_relay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dc09/accounts.h"
#include "dc09/encrypted_content.h"
#include "dc09/frame_scanner.h"
#include "fixtures/answering_console.h"
#include "fixtures/dc09_fakes.h"
#include "fixtures/eventually.h"
#include "fixtures/held_reset.h"
#include "fixtures/pty_pair.h"
#include "fixtures/recording_journal.h"
#include "frames/translate_event.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Frame = AnsweringConsole::Frame;

// The longest any wait for something expected may last, so a failure shows as a timeout rather
// than a hang.
constexpr auto kPatience = 10s;
// Longer than a whole exchange with the console: what has not come by then does not come.
constexpr auto kQuiet = 400ms;

// The same text as C3D4's key in kAccounts, so the test can encrypt as that panel would.
const char kKey[] = "000102030405060708090A0B0C0D0E0F";
// A1B2 reports as object 0427 with no key and C3D4 as object 0428 with kKey; the refused case
// relies on this, since a plain message is sent to the keyed account.
const char kAccounts[] =
    "A1B2 0427 -\n"
    "C3D4 0428 000102030405060708090A0B0C0D0E0F\n";

// The frame the console should receive for a receiver line.
Frame FrameFor(const std::string& line) {
  HeldReset ignored;
  return TranslateEvent(line, ignored);
}

// Wraps a body the way a panel frames it, with the CRC in hex.
std::string Framed(const std::string& body) { return dc09::FrameOf(body, dc09::CrcForm::kHex); }

// A plain message: "ID"seq L0 #account [data].
std::string Message(const std::string& id, const std::string& seq, const std::string& account,
                    const std::string& data) {
  return Framed("\"" + id + "\"" + seq + "L0#" + account + "[" + data + "]");
}

// The exact plain ACK expected for a sequence number and account; replies are compared to it byte
// for byte.
std::string Ack(const std::string& seq, const std::string& account) {
  return Framed("\"ACK\"" + seq + "L0#" + account + "[]");
}

// One answer the relay gave, and to whom.
struct Answered {
  std::string peer;
  std::string reply;
};

class Dc09RelayTest : public testing::Test {
 protected:
  Dc09RelayTest() {
    link_.SetPortName(pty_.PortName());
    link_.Open();
    // Record 0 is object 0427 (account A1B2) and record 1 is 0428; these are the indices MinutesOf
    // reads. The NULL test relies on 0427's 03C.
    objects_.Load(":0427 kiosk      03C\n:0428 store      180\n:1234 flat       001\n");
    // Called on the sending thread for answers given at once, and on worker threads otherwise,
    // hence the lock and the notify.
    relay_.SetAnswer([this](const Dc09Peer& peer, std::string reply) {
      std::lock_guard lock(mutex_);
      answers_.push_back({peer.text, std::move(reply)});
      changed_.notify_all();
    });
    Dc09Accounts accounts;
    accounts.table =
        std::make_shared<const dc09::AccountTable>(dc09::ParseAccounts(kAccounts).accounts);
    relay_.SetAccounts(accounts);
    // Passing by default, so a code without a row is acknowledged unless a test turns the link
    // tests off.
    SetLinkTestsPass(true);
  }
  // Needed here because mutex_, changed_ and answers_ are declared after relay_ and are destroyed
  // before it; the workers must be stopped before then, since they call the answer lambda, which
  // uses these members.
  ~Dc09RelayTest() override { relay_.Stop(); }

  // An ASSERT inside this void helper ends only the helper; the calling test goes on.
  void Send(const std::string& frame, const std::string& peer = "panel") {
    const std::optional<dc09::Frame> found = dc09::FrameOfDatagram(frame);
    ASSERT_TRUE(found.has_value());
    Dc09Peer from;
    from.text = peer;
    relay_.OnFrame(*found, from);
  }

  // Waits for at least `count` answers and returns them all.
  std::vector<Answered> AnswersAfter(std::size_t count,
                                     std::chrono::milliseconds wait = kPatience) {
    std::unique_lock lock(mutex_);
    // Returns whatever has come when the wait ends, even if fewer than `count`, so callers assert
    // the size. With 0ms it only takes a snapshot.
    changed_.wait_for(lock, wait, [&] { return answers_.size() >= count; });
    return answers_;
  }

  std::vector<EventRecord> RecordsAfter(std::size_t count) {
    // Finish gives the answer before the record is finished, so a record can still be missing
    // right after its answer is seen; this waits for it.
    Eventually([&] { return journal_.Records().size() >= count; });
    return journal_.Records();
  }

  void SetLinkTestsPass(bool pass) {
    LinkTest::Result result;
    result.read = true;
    // Passing link tests are a read with a reply, failing ones a read with none.
    if (pass) result.reply = {1, 2, 3, 4};
    link_test_.Apply(result);
  }

  // Silence counted for every object, so that a reset shows.
  void CountSilence(int minutes) {
    // Nonzero counters make a reset to 0 on arrival visible.
    for (std::size_t i = 0; i < objects_.RecordCount(); ++i) {
      objects_.UpdateRecord(i, [&](ObjectRecord& record) { record.minutes = minutes; });
    }
  }
  int MinutesOf(std::size_t index) { return objects_.Record(index).minutes; }

  PtyPair pty_;
  AnsweringConsole console_{pty_};
  ConsoleLink link_;
  ObjectTable objects_;
  LinkTest link_test_;
  ConsoleHealth health_;
  RecordingJournal journal_;
  std::atomic<int> write_failures_{0};
  // Fixed at construction, so the encrypted test can rebuild the very time stamp the relay uses.
  dc09::FixedClock clock_{std::chrono::system_clock::now()};
  dc09::FixedPadSource pad_{"0123456789"};
  // Declared after everything it borrows, so it is built last.
  Dc09Relay relay_{link_,   objects_, link_test_,
                   health_, journal_, [this](const std::string&) { ++write_failures_; },
                   clock_,  pad_};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answered> answers_;
};

TEST_F(Dc09RelayTest, AnEventReachesTheConsoleAndIsAcknowledgedOnlyAfterItsReply) {
  // Nine minutes everywhere; after the message only record 0, the sender's object, should read 0.
  CountSilence(9);
  console_.SetReply({});  // the console says nothing
  Send(Message("ADM-CID", "0012", "A1B2", "#A1B2|1130 01 005"), "10.0.0.7:4000/tcp");
  ASSERT_TRUE(console_.WaitForFrames(1, kPatience));
  EXPECT_EQ(console_.Frames()[0], FrameFor("5010 180427E13001005\x14"));
  // Heard on arrival, before the console's turn.
  EXPECT_EQ(MinutesOf(0), 0);
  EXPECT_EQ(MinutesOf(1), 9);
  std::vector<Answered> answers = AnswersAfter(1);
  ASSERT_EQ(answers.size(), 1u);
  // An empty reply fails IsAcknowledgement, so the copy finishes with no ACK.
  EXPECT_EQ(answers[0].reply, "") << "no reply from the console, no ACK";
  EXPECT_EQ(answers[0].peer, "10.0.0.7:4000/tcp");

  // The panel sends it again: a new attempt, since the console did not take the first.
  console_.SetReply({6, 6, 6, 6});
  Send(Message("ADM-CID", "0012", "A1B2", "#A1B2|1130 01 005"), "10.0.0.7:4000/tcp");
  ASSERT_TRUE(console_.WaitForFrames(2, kPatience));
  // The memory kept the first attempt as unacknowledged, so this copy sends the event again
  // instead of taking a settled answer.
  answers = AnswersAfter(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].reply, Ack("0012", "A1B2"));

  const std::vector<EventRecord> records = RecordsAfter(2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, Outcome::kNotAcknowledged);
  EXPECT_EQ(records[1].outcome, Outcome::kAcknowledged);
  EXPECT_EQ(records[1].channel, Channel::kDc09);
  EXPECT_EQ(records[1].account, "0427");
  // CodesOf takes four characters from index 11. In "5010 180427E13001005", the seven characters
  // "5010 18" and the object "0427" come first, so the code is "E130".
  EXPECT_EQ(records[1].code, "E130");
  EXPECT_EQ(records[1].frame, FrameFor("5010 180427E13001005\x14"));
  EXPECT_EQ(records[1].reply, (Bytes{6, 6, 6, 6}));
  EXPECT_EQ(records[1].peer, "10.0.0.7:4000/tcp");
  EXPECT_EQ(records[1].received, BytesOf(Message("ADM-CID", "0012", "A1B2", "#A1B2|1130 01 005")));
  // The memory already knew seq 0012 of A1B2, so the detail is prefixed with "retransmission; ".
  EXPECT_NE(records[1].detail.find("retransmission; ADM-CID account A1B2 seq 0012"),
            std::string::npos)
      << records[1].detail;
}

TEST_F(Dc09RelayTest, ARetransmissionNeverReachesTheConsoleTwice) {
  const std::string alarm = Message("ADM-CID", "0031", "A1B2", "#A1B2|1130 01 005");
  {
    // The first copy waits for the link while its retransmission comes.
    std::unique_ptr<LinkSession> held = link_.Acquire({}, kConsoleJobRank);
    Send(alarm, "first");
    ASSERT_TRUE(Eventually([&] { return link_.WaitingCount() == 1; }));
    Send(alarm, "second");
    // Gives a wrongly early answer time to show up.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(AnswersAfter(1, 0ms).empty()) << "nothing is answered before the console";
  }
  std::vector<Answered> answers = AnswersAfter(2);
  ASSERT_EQ(answers.size(), 2u);
  for (const Answered& answer : answers) EXPECT_EQ(answer.reply, Ack("0031", "A1B2"));
  // Once taken, a later copy is answered at once.
  Send(alarm, "third");
  answers = AnswersAfter(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[2].peer, "third");
  EXPECT_EQ(answers[2].reply, Ack("0031", "A1B2"));
  std::this_thread::sleep_for(kQuiet);
  // One frame in all: the second copy waited for the first copy's answer, and the third was
  // answered from memory.
  EXPECT_EQ(console_.Frames().size(), 1u);

  std::vector<Outcome> outcomes;
  for (const EventRecord& record : RecordsAfter(3)) outcomes.push_back(record.outcome);
  // The later copies sent nothing themselves (sent_any stays false), so Finish records them as
  // duplicates.
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome::kAcknowledged, Outcome::kDuplicateAcknowledged,
                                            Outcome::kDuplicateAcknowledged}));
}

TEST_F(Dc09RelayTest, SeveralCodesGoInOrderAndTheAckWaitsForEveryOne) {
  // BA (burglary) and FA (fire) translate; XX has no row: acknowledged while link tests pass.
  const std::string message = Message("SIA-DCS", "0044", "A1B2", "#A1B2|Nri2/BA5/XX9/FA12");
  Send(message);
  std::vector<Answered> answers = AnswersAfter(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].reply, Ack("0044", "A1B2"));
  ASSERT_TRUE(console_.WaitForFrames(2, kPatience));
  EXPECT_EQ(console_.Frames(), (std::vector<Frame>{FrameFor("5010 180427E13002005\x14"),
                                                   FrameFor("5010 180427E11002012\x14")}));
  const std::vector<EventRecord> records = RecordsAfter(1);
  // The codes are listed in the message's order; XX9 appears as written, since it has no row.
  EXPECT_EQ(records[0].code, "E130 XX9 E110");
  EXPECT_EQ(records[0].outcome, Outcome::kAcknowledged);

  // With link tests failing, the code without a row holds the ACK back; the events before it
  // were taken, and those after it wait for the panel's next try.
  SetLinkTestsPass(false);
  // BA6 is sent and taken, XX9 then fails the link test, and RelayEvents marks the rest failed, so
  // FA13 is never sent.
  Send(Message("SIA-DCS", "0045", "A1B2", "#A1B2|Nri2/BA6/XX9/FA13"));
  answers = AnswersAfter(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].reply, "");
  std::this_thread::sleep_for(kQuiet);
  // Three frames: two from seq 0044 and BA6 from seq 0045.
  EXPECT_EQ(console_.Frames().size(), 3u);
}

TEST_F(Dc09RelayTest, AlarmsGoBeforeRoutineMessagesWaitingForTheConsole) {
  {
    std::unique_ptr<LinkSession> held = link_.Acquire({}, kConsoleJobRank);
    // Routine messages go to the others_ pool, whose two threads both end up waiting on the link;
    // WaitingCount reaching 2 confirms it.
    Send(Message("ADM-CID", "0050", "A1B2", "#A1B2|3401 01 003"));  // a closing: routine
    Send(Message("ADM-CID", "0051", "A1B2", "#A1B2|3401 01 004"));
    ASSERT_TRUE(Eventually([&] { return link_.WaitingCount() == 2; }));
    Send(Message("ADM-CID", "0052", "A1B2", "#A1B2|1120 01 001"));  // a panic: alarm
    // A routine code and a burglary in one message: the whole message is urgent.
    Send(Message("SIA-DCS", "0053", "A1B2", "#A1B2|Nri1/CL5/BA2"));
    ASSERT_TRUE(Eventually([&] { return link_.WaitingCount() == 4; }));
  }
  ASSERT_TRUE(console_.WaitForFrames(5, kPatience));
  EXPECT_EQ(console_.Frames(),
            (std::vector<Frame>{
                FrameFor("5010 180427E12001001\x14"), FrameFor("5010 180427R40101005\x14"),
                FrameFor("5010 180427E13001002\x14"), FrameFor("5010 180427R40101003\x14"),
                FrameFor("5010 180427R40101004\x14")}));
}

// The worker may answer a waiting copy's last event at any moment after it was registered:
// each copy is answered once all the same.
TEST_F(Dc09RelayTest, ACopyWaitingForItsFirstIsAnsweredExactlyOnce) {
  // A silent console makes the first copy's reply read run to its end. This widens the time in
  // which the second copy registers while the worker may settle the event.
  console_.SetReply({});  // the first copy's reply read runs to its end meanwhile
  for (int round = 0; round < 10; ++round) {
    const std::string alarm =
        Message("ADM-CID", std::to_string(1000 + round), "A1B2", "#A1B2|1130 01 005");
    Send(alarm, "first");
    ASSERT_TRUE(console_.WaitForFrames(static_cast<std::size_t>(round + 1), kPatience));
    Send(alarm, "second");
    ASSERT_EQ(AnswersAfter(static_cast<std::size_t>(2 * (round + 1))).size(),
              static_cast<std::size_t>(2 * (round + 1)));
  }
  std::this_thread::sleep_for(kQuiet);
  // Exactly 20 after the quiet period: no copy was answered twice.
  EXPECT_EQ(AnswersAfter(0, 0ms).size(), 20u);
  EXPECT_EQ(RecordsAfter(20).size(), 20u);
}

TEST_F(Dc09RelayTest, AConsoleThatHasGoneAcknowledgesNothingAndIsHandedOn) {
  std::atomic<int> lost{0};
  link_.SetLineLostHandler([&](const std::string&) { ++lost; });
  console_.Stop();
  // With the line hung up the exchange throws. The port was not closed on purpose, so the outcome
  // is a console failure rather than a plain non-acknowledgement.
  pty_.CloseMaster();  // the console's line hangs up
  Send(Message("ADM-CID", "0095", "A1B2", "#A1B2|1130 01 005"));
  const std::vector<Answered> answers = AnswersAfter(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].reply, "");
  const std::vector<EventRecord> records = RecordsAfter(1);
  EXPECT_EQ(records[0].outcome, Outcome::kConsoleFailure);
  EXPECT_EQ(lost, 1);
  EXPECT_FALSE(link_.IsOpen());
}

TEST_F(Dc09RelayTest, WhatNeedsNoConsoleIsAnsweredAtOnce) {
  struct Case {
    const char* name;
    std::string frame;
    std::string reply;  // "" for none
    Outcome outcome;
  };
  std::string bad_crc = Message("NULL", "0001", "A1B2", "");
  // Changes one character between '0' and '1' so that the frame is rejected, the outcome this case
  // expects.
  bad_crc[1] = bad_crc[1] == '0' ? '1' : '0';
  const Case cases[] = {
      {"NULL", Message("NULL", "0060", "A1B2", ""), Ack("0060", "A1B2"), Outcome::kAcknowledged},
      {"wrong CRC", bad_crc, "", Outcome::kRejected},
      {"unknown ID", Message("XYZ", "0061", "A1B2", ""), Framed("\"DUH\"0061L0#A1B2[]"),
       Outcome::kNotUnderstood},
      {"unlisted account of 5 digits", Message("NULL", "0062", "12345", ""), "NAK",
       Outcome::kRefused},
      {"plain message to a keyed account", Message("NULL", "0063", "C3D4", ""), "NAK",
       Outcome::kRefused},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    Send(c.frame, c.name);
    const std::vector<Answered> answers = AnswersAfter(++count);
    ASSERT_EQ(answers.size(), count) << c.name;
    if (c.reply == "NAK") {
      // Only the fixed head of the NAK, up to '_', is matched; the rest is not checked.
      EXPECT_NE(answers.back().reply.find("\"NAK\"0000R0L0A0[]_"), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(answers.back().reply, c.reply) << c.name;
    }
    const std::vector<EventRecord> records = RecordsAfter(count);
    ASSERT_EQ(records.size(), count) << c.name;
    EXPECT_EQ(records.back().outcome, c.outcome) << c.name;
    EXPECT_EQ(records.back().peer, c.name);
  }
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(console_.Frames().empty());
  // Three decisions carry the NULL id. The bad-CRC frame counts among messages together with the
  // unknown ID, as the expected 2 shows.
  EXPECT_EQ(relay_.NullsLastMinute(), 3);
  EXPECT_EQ(relay_.MessagesLastMinute(), 2);
}

TEST_F(Dc09RelayTest, NullsAreHeardButRecordedOnlyWhenTheyTellSomething) {
  CountSilence(0x20);
  const auto null_from = [&](const std::string& seq) { Send(Message("NULL", seq, "A1B2", "")); };
  // The first NULL from an account always records, because try_emplace inserts it.
  null_from("0070");  // the first from the account since start: recorded
  EXPECT_EQ(MinutesOf(0), 0);
  // A NULL resets only its own object's counter; record 1 keeps 0x20.
  EXPECT_EQ(MinutesOf(1), 0x20);
  // The account is not overdue, and the half-limit interval, at least a minute, cannot pass within
  // the test.
  null_from("0071");  // nothing new: not recorded
  objects_.UpdateRecord(0, [](ObjectRecord& record) { record.minutes = 0x3C; });
  null_from("0072");  // back after its limit (03C): recorded
  // The counter was reset by 0072, so there is nothing new to record.
  null_from("0073");
  // In fault until the console takes the restore: heard since, nothing new to record.
  objects_.UpdateRecord(0, [](ObjectRecord& record) { record.fault_reported = true; });
  null_from("0074");
  ASSERT_EQ(AnswersAfter(5).size(), 5u);
  const std::vector<EventRecord> records = journal_.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].detail.find("seq 0070"), std::string::npos);
  EXPECT_NE(records[1].detail.find("seq 0072"), std::string::npos);
  EXPECT_EQ(records[1].code, "NULL");
  EXPECT_EQ(records[1].account, "0427");
}

TEST_F(Dc09RelayTest, AnEncryptedEventGetsAnEncryptedAckOnceTheConsoleTookIt) {
  const dc09::AesKey key = *dc09::AesKey::FromHex(kKey);
  dc09::FixedPadSource message_pad("abc");
  // The content is stamped with the fixed clock's time, the same clock the relay decides with.
  const std::string stamp = "_" + [&] {
    const std::time_t now = std::chrono::system_clock::to_time_t(clock_.Now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%H:%M:%S,%m-%d-%Y", &utc);
    return std::string(text);
  }();
  const std::string body = "\"*ADM-CID\"0080L0#C3D4[" +
                           dc09::EncryptContent(key, "|#C3D4|1130 01 005]" + stamp, message_pad);
  Send(Framed(body));
  const std::vector<Answered> answers = AnswersAfter(1);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(console_.WaitForFrames(1, kPatience));
  EXPECT_EQ(console_.Frames()[0], FrameFor("5010 180428E13001005\x14"));
  // "*ACK"0080L0#C3D4[<hex>]: its content decrypts to the pad, "|]" and the time.
  const std::string prefix = "\"*ACK\"0080L0#C3D4[";
  const std::size_t at = answers[0].reply.find(prefix);
  ASSERT_NE(at, std::string::npos) << answers[0].reply;
  const std::string hex =
      answers[0].reply.substr(at + prefix.size(), answers[0].reply.size() - at - prefix.size() - 1);
  const dc09::DecryptedContent content = dc09::DecryptContent(key, hex);
  // The decrypted text holds the bracket and the stamp; the relay's pad is not part of it.
  EXPECT_EQ(content.text, "]" + stamp);
}

TEST_F(Dc09RelayTest, ACancelEndsTheEventsOnTheirWayWithoutAnAck) {
  {
    std::unique_ptr<LinkSession> held = link_.Acquire({}, kConsoleJobRank);
    Send(Message("ADM-CID", "0090", "A1B2", "#A1B2|1130 01 005"));
    ASSERT_TRUE(Eventually([&] { return link_.WaitingCount() == 1; }));
    // The waiting worker's Acquire gives no session, so ExchangeEvent records "the gateway
    // stopped" and the copy finishes with no ACK, all before the held link is released.
    relay_.CancelAll();
    const std::vector<Answered> answers = AnswersAfter(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].reply, "");
  }
  const std::vector<EventRecord> records = RecordsAfter(1);
  EXPECT_EQ(records[0].outcome, Outcome::kNotAcknowledged);
  EXPECT_NE(records[0].detail.find("the gateway stopped"), std::string::npos);
  std::this_thread::sleep_for(kQuiet);
  // Releasing the link afterwards sends nothing: the canceled event never reached the console.
  EXPECT_TRUE(console_.Frames().empty());
}

}  // namespace
}  // namespace gateway
