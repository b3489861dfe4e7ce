#include "supervision/test_supervision.h"

#include <gtest/gtest.h>

#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "fixtures/fake_console_exchange.h"
#include "frames/bytes.h"

namespace gateway {
namespace {

const Bytes kFault0001 = {0x1E, 0x05, 0x02, 0x00, 0x00, 0x01, 0x61, 0x13};
const Bytes kRestore0001 = {0x1E, 0x05, 0x02, 0x00, 0x00, 0x01, 0x60, 0x4D};
const Bytes kFault1234 = {0x1E, 0x05, 0x02, 0xD1, 0x04, 0x01, 0x61, 0x03};
const Bytes kAcknowledgement = {0x31, 0x32, 0x33, 0x34};

// A supervision over a fake console. Reports run as the console worker runs them, one after
// another, right after the tick that found them due, unless held.
struct Rig {
  // Loads records from object list lines: object number and limit.
  void LoadObjects(const std::vector<std::pair<std::string, std::string>>& objects) {
    std::string text;
    for (const auto& [object, limit] : objects) {
      text += ":" + object + "-unread-text" + limit + "\r\n";
    }
    table.Load(text);
  }
  void SetRecord(std::size_t index, int minutes, bool fault_reported, bool heard = false) {
    table.UpdateRecord(index, [&](ObjectRecord& record) {
      record.minutes = minutes;
      record.fault_reported = fault_reported;
      record.heard_since_fault = heard;
    });
  }
  int Minutes(std::size_t index) const { return table.Record(index).minutes; }
  bool Fault(std::size_t index) const { return table.Record(index).fault_reported; }

  // One tick; its reports run (unless held) and are applied. Returns the reports it queued.
  std::vector<DueReport> Tick(bool connected = true, int connections = 0) {
    const TestSupervision::Tick tick =
        supervision.RunTick({connected, connections, "COM1", "0.0.0.0", "5551"});
    statuses.push_back(tick.status_line);
    for (const DueReport& report : tick.due) {
      if (hold_reports) {
        held.push_back(report);
      } else {
        RunReport(report);
      }
    }
    return tick.due;
  }
  void TickTimes(int ticks) {
    for (int i = 0; i < ticks; ++i) Tick();
  }
  // Runs a report on the console and applies what came of it.
  void RunReport(const DueReport& report, std::stop_token stop = {}) {
    const ReportExchange exchange = TestSupervision::Exchange(console, table, report, stop);
    reports.push_back(exchange);
    supervision.Apply(report, exchange);
  }
  void RunHeld() {
    std::vector<DueReport> waiting;
    waiting.swap(held);
    for (const DueReport& report : waiting) RunReport(report);
  }

  ObjectTable table;
  FakeConsoleExchange console;
  TestSupervision supervision{table};
  std::vector<std::string> statuses;
  std::vector<ReportExchange> reports;
  bool hold_reports = false;
  std::vector<DueReport> held;
};

class TestSupervisionTest : public ::testing::Test, protected Rig {};

TEST_F(TestSupervisionTest, DisconnectedTickOnlyShowsTheStatusLine) {
  LoadObjects({{"0001", "000"}, {"0002", "FFF"}});
  SetRecord(1, 7, false);
  EXPECT_TRUE(Tick(false, 3).empty());
  EXPECT_EQ(std::vector<std::string>{"COM1, 0.0.0.0, 5551, соединений: 3"}, statuses);
  EXPECT_EQ(0, supervision.SecondCounter());
  EXPECT_EQ(7, Minutes(1));
  EXPECT_FALSE(Fault(0));
  EXPECT_EQ(0, console.BeginCount());
}

TEST_F(TestSupervisionTest, EmptyTableStillShowsStatusAndCountsSeconds) {
  for (int tick = 1; tick <= 59; ++tick) {
    Tick(true, tick % 4);
    EXPECT_EQ(tick, supervision.SecondCounter());
  }
  Tick(true, 0);
  EXPECT_EQ(0, supervision.SecondCounter());
  EXPECT_EQ(60u, statuses.size());
  EXPECT_EQ("COM1, 0.0.0.0, 5551, соединений: 0", statuses.back());
  EXPECT_EQ(0, console.BeginCount());
}

TEST_F(TestSupervisionTest, FirstAdvanceComesInTheSixtiethConnectedTick) {
  LoadObjects({{"0001", "FFF"}});
  for (int tick = 1; tick <= 59; ++tick) {
    Tick();
    Tick(false);  // disconnected ticks move nothing
  }
  EXPECT_EQ(0, Minutes(0));
  EXPECT_EQ(59, supervision.SecondCounter());
  Tick();
  EXPECT_EQ(1, Minutes(0));
  TickTimes(59);
  EXPECT_EQ(1, Minutes(0));
  Tick();
  EXPECT_EQ(2, Minutes(0));
}

// An object whose silence a restart took from the journal carries the seconds of its current
// minute: its minute moves when its own silence makes a minute, not a whole minute after the
// start, until it is heard and counts in step with the gateway again.
TEST_F(TestSupervisionTest, ARestoredObjectsMinuteMovesWhenItsOwnSilenceMakesOne) {
  LoadObjects({{"0001", "001"}, {"0002", "001"}, {"0003", "FFF"}});
  for (const std::size_t index : {0, 2}) {
    table.UpdateRecord(index, [](ObjectRecord& record) { record.minute_phase = 40; });
  }
  for (int i = 0; i < 10; ++i) console.QueueReply(kAcknowledgement);
  int fault_tick[2] = {0, 0};
  for (int tick = 1; tick <= 70; ++tick) {
    Tick();
    for (const std::size_t index : {0, 1}) {
      if (Fault(index) && fault_tick[index] == 0) fault_tick[index] = tick;
    }
  }
  // 40 s silent: a minute 20 ticks on, its fault at the next; in step: 60 ticks on.
  EXPECT_EQ(fault_tick[0], 21);
  EXPECT_EQ(fault_tick[1], 61);
  EXPECT_EQ(Minutes(2), 1);
  TickTimes(10);
  EXPECT_EQ(Minutes(2), 2);  // its own minutes: ticks 20 and 80

  table.ResetCounter("0003");
  EXPECT_EQ(table.Record(2).minute_phase, 0);
  TickTimes(39);
  EXPECT_EQ(Minutes(2), 0);
  Tick();
  EXPECT_EQ(Minutes(2), 1);  // with the gateway's minute, the 120th tick
}

TEST(TestSupervision, LimitIsReachedAfterItsHexadecimalNumberOfMinutes) {
  struct Case {
    const char* limit;
    int minutes;
  };
  for (const Case& c : {Case{"001", 1}, Case{"03C", 60}, Case{"180", 384}}) {
    SCOPED_TRACE(c.limit);
    Rig rig;
    rig.LoadObjects({{"0001", c.limit}});
    rig.TickTimes(60 * c.minutes);
    EXPECT_EQ(c.minutes, rig.Minutes(0));
    EXPECT_TRUE(rig.console.Written().empty()) << HexPairs(rig.console.Written());
    rig.console.QueueReply(kAcknowledgement);
    rig.Tick();
    EXPECT_EQ(kFault0001, rig.console.Written());
    EXPECT_TRUE(rig.Fault(0));
  }
}

TEST(TestSupervision, LimitThatIsNotUpperCaseHexadecimalIsNeverReached) {
  // The counter runs through every value to FFF and goes on from 100.
  for (const char* limit : {"0a0", "0G0", "   ", "FF "}) {
    SCOPED_TRACE(limit);
    Rig rig;
    rig.LoadObjects({{"0001", limit}});
    for (int minute = 1; minute <= 4096; ++minute) rig.TickTimes(60);
    EXPECT_EQ(0x100, rig.Minutes(0));
    EXPECT_FALSE(rig.Fault(0));
    EXPECT_EQ(0, rig.console.BeginCount());
  }
}

// A fault goes out when the silence reaches the limit and stays until the object is heard;
// only then its restore. A limit of 000 is reached at once, and after a message the object is
// at its limit again: the restore is followed by a new fault, and nothing more until the next
// message. (A limit of 000 used to send fault and restore in turn every second.)
TEST(TestSupervision, FaultsWaitForAMessageBeforeTheirRestoreWhateverTheLimit) {
  struct Case {
    const char* limit;
    int ticks_before_message;  // connected ticks, all acknowledged
    std::vector<Bytes> frames_before;
    std::vector<Bytes> frames_after;  // in the 10 ticks after the message
  };
  const std::vector<Case> cases = {
      {"000", 10, {kFault0001}, {kRestore0001, kFault0001}},
      {"001", 125, {kFault0001}, {kRestore0001}},
      {"001", 30, {}, {}},  // heard before its limit: no report at all
      {"0a0", 125, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.limit) + " after " + std::to_string(c.ticks_before_message));
    Rig rig;
    rig.LoadObjects({{"0001", c.limit}});
    for (int i = 0; i < 200; ++i) rig.console.QueueReply(kAcknowledgement);
    rig.TickTimes(c.ticks_before_message);
    EXPECT_EQ(c.frames_before, rig.console.SessionWrites());
    rig.table.ResetCounter("0001");
    rig.TickTimes(10);
    std::vector<Bytes> after = rig.console.SessionWrites();
    after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.frames_before.size()));
    EXPECT_EQ(c.frames_after, after);
  }
}

TEST(TestSupervision, FramesCarryTheRecordsObjectBytes) {
  struct Case {
    const char* object;
    bool restore;
    Bytes frame;
  };
  const std::vector<Case> cases = {
      {"0001", false, kFault0001},
      {"0001", true, kRestore0001},
      {"1234", false, kFault1234},
      {"0000", false, kFault0001},  // 0000 counts as 0001
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    Rig rig;
    rig.LoadObjects({{c.object, "0F0"}});
    if (c.restore) {
      rig.SetRecord(0, 0, true, /*heard=*/true);
    } else {
      rig.SetRecord(0, 0xF0, false);
    }
    rig.Tick();
    EXPECT_EQ(c.frame, rig.console.Written()) << HexPairs(rig.console.Written());
  }
}

TEST(TestSupervision, OnlyAFourByteReplyChangesTheFaultState) {
  struct Case {
    const char* name;
    std::function<void(FakeConsoleExchange&)> script;
    bool acknowledged;
    std::size_t reads;
  };
  const std::vector<Case> cases = {
      {"any four bytes",
       [](FakeConsoleExchange& c) {
         c.QueueReply({0, 0, 0, 0});
       },
       true, 1},
      {"three bytes",
       [](FakeConsoleExchange& c) {
         c.QueueReply({1, 2, 3});
       },
       false, 1},
      {"five bytes",
       [](FakeConsoleExchange& c) {
         c.QueueReply({1, 2, 3, 4, 5});
       },
       false, 1},
      {"four bytes on the third attempt",
       [](FakeConsoleExchange& c) {
         c.QueueReply({});
         c.QueueReply({});
         c.QueueReply(kAcknowledgement);
       },
       true, 3},
      {"nothing in fifty attempts", [](FakeConsoleExchange&) {}, false, 50},
      {"failed read", [](FakeConsoleExchange& c) { c.QueueReadFailure(); }, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.LoadObjects({{"0001", "000"}});
    c.script(rig.console);
    rig.Tick();
    EXPECT_EQ(kFault0001, rig.console.Written());
    EXPECT_EQ(std::vector<int>(c.reads, 100), rig.console.ReadMaxima());
    EXPECT_EQ(c.acknowledged, rig.Fault(0));
    EXPECT_EQ(0, rig.Minutes(0));
    EXPECT_FALSE(rig.console.SessionHeld());
  }
}

TEST_F(TestSupervisionTest, ReplyOfTwoPlusTwoBytesInTwoReadsDoesNotAcknowledge) {
  LoadObjects({{"0001", "000"}});
  console.QueueReply({0x01, 0x02});
  console.QueueReply({0x03, 0x04});
  Tick();
  EXPECT_FALSE(Fault(0));
  EXPECT_EQ(1u, console.ReadMaxima().size());
  // The frame goes out again; the late half is read as that frame's reply and fails it too.
  Tick();
  EXPECT_EQ((std::vector<Bytes>{kFault0001, kFault0001}), console.SessionWrites());
  EXPECT_FALSE(Fault(0));
}

TEST_F(TestSupervisionTest, ObjectHeardWhileItsFaultIsDueGoesBackToCountingWithoutRestore) {
  LoadObjects({{"0001", "001"}});
  TickTimes(60);
  Tick();  // fault frame, not acknowledged; the second counter is now 1
  EXPECT_EQ(kFault0001, console.Written());
  table.ResetCounter("0001");
  TickTimes(58);
  EXPECT_EQ(kFault0001, console.Written());
  EXPECT_EQ(0, Minutes(0));
  EXPECT_FALSE(Fault(0));
  Tick();  // the advance at second 59 makes it due again: a fault once more, no restore
  EXPECT_EQ(1, Minutes(0));
  Tick();
  EXPECT_EQ((std::vector<Bytes>{kFault0001, kFault0001}), console.SessionWrites());
}

TEST_F(TestSupervisionTest, ReportedFaultWaitsForItsObjectThenRestores) {
  LoadObjects({{"0001", "001"}});
  TickTimes(60);
  console.QueueReply(kAcknowledgement);
  Tick();
  EXPECT_TRUE(Fault(0));
  TickTimes(150);  // passes second 59 twice: neither counting nor sending
  EXPECT_EQ(1, Minutes(0));
  EXPECT_EQ(1u, console.SessionWrites().size());
  table.ResetCounter("0001");
  console.QueueReply(kAcknowledgement);
  Tick();
  EXPECT_EQ((std::vector<Bytes>{kFault0001, kRestore0001}), console.SessionWrites());
  EXPECT_FALSE(Fault(0));
  EXPECT_EQ(0, Minutes(0));
}

// A message that lands while the fault waits for the console's reply survives the
// acknowledgement, so the restore follows at the next tick.
TEST_F(TestSupervisionTest, MessageArrivingDuringAnAcknowledgedFaultIsKept) {
  LoadObjects({{"0001", "005"}});
  SetRecord(0, 5, false);
  bool heard = false;
  console.OnRead([&] {
    if (heard) return;
    heard = true;
    table.ResetCounter("0001");
    console.QueueReply(kAcknowledgement);
  });
  Tick();
  EXPECT_TRUE(Fault(0));
  EXPECT_EQ(0, Minutes(0));
  console.QueueReply(kAcknowledgement);
  Tick();
  EXPECT_EQ((std::vector<Bytes>{kFault0001, kRestore0001}), console.SessionWrites());
  EXPECT_FALSE(Fault(0));
}

TEST_F(TestSupervisionTest, RecordsOfOneObjectEachSendTheirOwnFrames) {
  LoadObjects({{"0001", "000"}, {"1234", "FFF"}, {"0001", "000"}});
  for (int i = 0; i < 2; ++i) console.QueueReply(kAcknowledgement);
  Tick();
  EXPECT_EQ((std::vector<Bytes>{kFault0001, kFault0001}), console.SessionWrites());
  EXPECT_TRUE(Fault(0));
  EXPECT_TRUE(Fault(2));
  table.ResetCounter("0001");
  for (int i = 0; i < 2; ++i) console.QueueReply(kAcknowledgement);
  Tick();
  EXPECT_EQ(4u, console.SessionWrites().size());
  EXPECT_EQ(kRestore0001, console.SessionWrites()[3]);
  EXPECT_FALSE(Fault(0));
  EXPECT_FALSE(Fault(2));
}

// Reports wait on the console while ticks go on: a record whose report is queued or running is
// not queued again, and every other record's silence is counted as if nothing waited.
TEST_F(TestSupervisionTest, TicksGoOnWhileReportsWaitAndQueueEachReportOnce) {
  LoadObjects({{"0001", "000"}, {"1234", "FFF"}, {"0002", "000"}});
  hold_reports = true;
  EXPECT_EQ(2u, Tick().size());
  for (int i = 0; i < 119; ++i) EXPECT_TRUE(Tick().empty());
  EXPECT_EQ(2, Minutes(1));  // 120 ticks: two minutes, though nothing was answered
  ASSERT_EQ(2u, held.size());
  EXPECT_EQ("0001", held[0].object);
  EXPECT_EQ("0002", held[1].object);
  EXPECT_EQ(kFault0001, held[0].frame);
  console.QueueReply(kAcknowledgement);
  RunHeld();  // the first acknowledged, the second not: it falls due again
  EXPECT_TRUE(Fault(0));
  EXPECT_FALSE(Fault(2));
  const std::vector<DueReport> again = Tick();
  ASSERT_EQ(1u, again.size());
  EXPECT_EQ(2u, again[0].index);
}

TEST_F(TestSupervisionTest, AReportWhoseObjectWasHeardBeforeItsTurnSendsNothing) {
  LoadObjects({{"0001", "001"}});
  SetRecord(0, 1, false);
  hold_reports = true;
  ASSERT_EQ(1u, Tick().size());
  table.ResetCounter("0001");  // heard while the fault waited for the console
  RunHeld();
  EXPECT_TRUE(console.Written().empty());
  ASSERT_EQ(1u, reports.size());
  EXPECT_FALSE(reports[0].sent);
  EXPECT_FALSE(Fault(0));
  hold_reports = false;
  Tick();  // counting again, nothing due
  EXPECT_TRUE(console.Written().empty());
}

TEST_F(TestSupervisionTest, AReportStoppedBeforeItsTurnSendsNothingAndFallsDueAgain) {
  LoadObjects({{"0001", "000"}});
  hold_reports = true;
  ASSERT_EQ(1u, Tick().size());
  std::stop_source stop;
  stop.request_stop();
  RunReport(held[0], stop.get_token());
  EXPECT_EQ(0u, console.SessionWrites().size());
  EXPECT_FALSE(reports[0].sent);
  EXPECT_EQ(1u, Tick().size());
}

TEST_F(TestSupervisionTest, EveryReportTellsItsFrameAndTheConsolesReply) {
  LoadObjects({{"0001", "000"}});
  console.QueueReply(kAcknowledgement);
  Tick();  // fault, acknowledged
  table.ResetCounter("0001");
  Tick();  // restore, not answered
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].sent);
  EXPECT_TRUE(reports[0].fault);
  EXPECT_EQ(reports[0].frame, kFault0001);
  EXPECT_EQ(reports[0].reply, kAcknowledgement);
  EXPECT_FALSE(reports[0].console_failed);
  EXPECT_FALSE(reports[1].fault);
  EXPECT_EQ(reports[1].frame, kRestore0001);
  EXPECT_TRUE(reports[1].reply.empty());
  EXPECT_GT(reports[1].took_ms, 0.0);
  EXPECT_FALSE(reports[1].console_failed);  // a console that stays silent has not failed

  // A console that hangs up while its reply is awaited has failed, not merely not answered.
  console.QueueReadFailure();
  Tick();  // the restore again
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_TRUE(reports[2].reply.empty());
  EXPECT_TRUE(reports[2].console_failed);
  EXPECT_FALSE(reports[2].write_failed);
}

TEST_F(TestSupervisionTest, WriteFailureSendsNoMoreOfThatFrameAndAsksForTheHandling) {
  LoadObjects({{"0001", "000"}});
  console.FailWrite(3);
  Tick();
  EXPECT_EQ((std::vector<Bytes>{{0x1E, 0x05, 0x02}}), console.SessionWrites());
  ASSERT_EQ(1u, reports.size());
  EXPECT_TRUE(reports[0].write_failed);
  EXPECT_TRUE(reports[0].console_failed);
  EXPECT_EQ("Ошибка записи в порт", reports[0].failure);
  EXPECT_TRUE(console.ReadMaxima().empty());
  EXPECT_FALSE(Fault(0));
}

// A Disconnect closes the port under a waiting report: nothing is acknowledged, and the console
// has not failed.
TEST_F(TestSupervisionTest, APortClosedOnPurposeUnderAReportIsNoConsoleFailure) {
  LoadObjects({{"0001", "000"}});
  console.OnRead([&] { console.CloseOnPurpose(); });
  Tick();
  ASSERT_EQ(1u, reports.size());
  EXPECT_TRUE(reports[0].sent);
  EXPECT_FALSE(reports[0].console_failed);
  EXPECT_FALSE(reports[0].write_failed);
  EXPECT_FALSE(Fault(0));
}

TEST_F(TestSupervisionTest, RecordWithoutADecimalObjectNumberTakesNoPart) {
  LoadObjects({{"12a4", "000"}, {" 123", "000"}, {"+123", "FFF"}, {"0001", "000"}});
  console.QueueReply(kAcknowledgement);
  TickTimes(60);  // the counters move at the 60th
  EXPECT_EQ((std::vector<Bytes>{kFault0001}), console.SessionWrites());
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(0, Minutes(i)) << i;
    EXPECT_FALSE(Fault(i)) << i;
  }
}

TEST(AdvanceMinutes, MovesOnlyInTheLastSecondOfAMinuteAndWrapsToHundred) {
  struct Case {
    int minutes;
    int second_counter;
    int advanced;
  };
  const std::vector<Case> cases = {
      {0, 0, 0},         {0, 58, 0},         {0, 59, 1},         {9, 59, 10},
      {0xFF, 59, 0x100}, {0xFFE, 59, 0xFFF}, {0xFFF, 59, 0x100}, {0xFFF, 58, 0xFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.advanced, AdvanceMinutes(c.minutes, c.second_counter))
        << c.minutes << " at second " << c.second_counter;
  }
}

}  // namespace
}  // namespace gateway
