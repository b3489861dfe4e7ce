/*
 * Tests the interval decision, the start-up period, and the link-test exchange against a fake
 * console that records writes and plays back replies. Each exchange case checks what was written,
 * what was read and that the session was released. It then repeats the case through Apply to see
 * its effect on LinkTestPassed.
 */
#include "supervision/heartbeat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixtures/fake_console_exchange.h"
#include "frames/conversion_error.h"

namespace gateway {
namespace {

// The frames as the fake records them, to compare with SessionWrites and Written.
const Bytes kLinkTest = {0x1E, 0x01, 0x01, 0x24};
const Bytes kSecondLinkTest = {0x1E, 0x01, 0x03, 0x98};

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(DecideHeartbeatInterval, NumbersSetTheIntervalAndOtherTextsKeepIt) {
  using Action = HeartbeatInterval::Action;
  struct Case {
    const char* text;
    int current;
    HeartbeatInterval decision;
  };
  // "00100" reads as 100; "-0" is zero and stops; "-100" is negative and keeps; a bare "+" or a
  // leading space is not a number and keeps.
  const std::vector<Case> cases = {
      {"11234", 3000, {Action::kRestart, 11234}},
      {"11234", 11234, {Action::kKeep, 0}},
      {"00100", 3000, {Action::kRestart, 100}},
      {"1", 11234, {Action::kRestart, 1}},  // below 249 is used as it is until the next start
      {"0", 11234, {Action::kStop, 0}},
      {"", 3000, {Action::kKeep, 0}},
      {"12a", 3000, {Action::kKeep, 0}},
      {" 100", 3000, {Action::kKeep, 0}},
      {"-100", 3000, {Action::kKeep, 0}},
      {"+300", 3000, {Action::kRestart, 300}},
      {"+", 3000, {Action::kKeep, 0}},
      {"-0", 11234, {Action::kStop, 0}},
  };
  for (const Case& c : cases) {
    const HeartbeatInterval got = DecideHeartbeatInterval(c.text, c.current);
    EXPECT_EQ(c.decision, got) << "'" << c.text << "' at " << c.current << ": action "
                               << static_cast<int>(got.action) << ", " << got.interval_ms;
  }
}

// 249 is the boundary: 248 is replaced and 249 kept; "+300" is kept with its sign.
TEST(LinkTestPeriodAtStart, ShortPeriodsBecome12345AndNonNumbersThrow) {
  EXPECT_EQ("12345", LinkTestPeriodAtStart("248"));
  EXPECT_EQ("12345", LinkTestPeriodAtStart("0"));
  EXPECT_EQ("249", LinkTestPeriodAtStart("249"));
  EXPECT_EQ("11234", LinkTestPeriodAtStart("11234"));
  EXPECT_EQ("12345", LinkTestPeriodAtStart("-5"));
  EXPECT_EQ("+300", LinkTestPeriodAtStart("+300"));
  EXPECT_THROW(LinkTestPeriodAtStart("-"), ConversionError);
  EXPECT_THROW(LinkTestPeriodAtStart(" 300"), ConversionError);
  EXPECT_THROW(LinkTestPeriodAtStart(""), ConversionError);
  EXPECT_THROW(LinkTestPeriodAtStart("12a"), ConversionError);
}

// Runs one link test on `console` and applies it, starting from `passed_before`.
bool PassedAfter(FakeConsoleExchange& console, bool passed_before) {
  // When `passed_before` is set, a first exchange on its own fake gets a 4-byte reply and sets
  // Passed to true, so the second test's effect on a passed outcome shows.
  LinkTest link_test;
  if (passed_before) {
    FakeConsoleExchange answering;
    answering.QueueReply({1, 2, 3, 4});
    link_test.Apply(LinkTest::Exchange(answering, {}));
  }
  link_test.Apply(LinkTest::Exchange(console, {}));
  return link_test.Passed();
}

TEST(LinkTestExchange, ReplyDecidesPassedAndTheSecondFrame) {
  struct Case {
    const char* name;
    Bytes reply;
    bool passed_before;
    bool passed_after;
    bool second_frame;
  };
  // In "nothing", an empty reply turns a passed outcome into a failed one; every other case reads
  // something and passes, and only exactly 4 bytes skips the second frame.
  const std::vector<Case> cases = {
      {"nothing", {}, true, false, false},
      {"1 byte", {0x06}, false, true, true},
      {"3 bytes", {1, 2, 3}, false, true, true},
      {"4 bytes", {1, 2, 3, 4}, false, true, false},
      {"5 bytes", {1, 2, 3, 4, 5}, false, true, true},
      {"60 bytes, read as 50", Bytes(60, 0x33), false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsoleExchange console;
    console.QueueReply(c.reply);
    const LinkTest::Result result = LinkTest::Exchange(console, {});
    EXPECT_TRUE(result.sent);
    // Exactly one read, asking for at most 50 bytes, so the 60-byte reply is read as its first 50.
    EXPECT_EQ(std::vector<int>{50}, console.ReadMaxima());
    const Bytes expected_reply(c.reply.begin(),
                               c.reply.begin() + std::min<std::ptrdiff_t>(50, c.reply.size()));
    EXPECT_EQ(expected_reply, result.reply);
    EXPECT_EQ(c.second_frame, result.second_frame);
    // The whole test, second frame included, is one exchange.
    EXPECT_EQ(std::vector<Bytes>{c.second_frame ? Concat(kLinkTest, kSecondLinkTest) : kLinkTest},
              console.SessionWrites());
    // The session ends with Exchange, whatever the reply.
    EXPECT_FALSE(console.SessionHeld());

    // A new fake is needed because the first one's reply is used up.
    FakeConsoleExchange again;
    again.QueueReply(c.reply);
    EXPECT_EQ(c.passed_after, PassedAfter(again, c.passed_before));
  }
}

TEST(LinkTestExchange, AStopBeforeItsTurnSendsNothingAndLeavesTheOutcome) {
  for (const bool passed : {false, true}) {
    FakeConsoleExchange console;
    console.QueueReply({1, 2, 3, 4});
    LinkTest link_test;
    if (passed) {
      FakeConsoleExchange answering;
      answering.QueueReply({1, 2, 3, 4});
      link_test.Apply(LinkTest::Exchange(answering, {}));
    }
    std::stop_source stop;
    // The token is stopped before Exchange is called: nothing is written, and Apply, seeing read
    // false, keeps whichever outcome came before.
    stop.request_stop();
    const LinkTest::Result result = LinkTest::Exchange(console, stop.get_token());
    EXPECT_FALSE(result.sent);
    link_test.Apply(result);
    EXPECT_EQ(passed, link_test.Passed());
    EXPECT_TRUE(console.Written().empty());
  }
}

TEST(LinkTestExchange, ConsoleFailuresEndTheTestQuietly) {
  struct Case {
    const char* name;
    std::function<void(FakeConsoleExchange&)> arrange;
    bool passed_after;  // LinkTestPassed was true before the test
    Bytes written;
  };
  // FailWrite counts write calls from 0 over all sessions: 0 is the frame's first byte, so nothing
  // is written; 3 is its fourth, so three bytes are written; 5 is the second frame's second byte
  // after a 3-byte reply, so the frame plus one byte are written.
  const std::vector<Case> cases = {
      {"first write of the frame", [](FakeConsoleExchange& c) { c.FailWrite(0); }, true, {}},
      {"last write of the frame",
       [](FakeConsoleExchange& c) { c.FailWrite(3); },
       true,
       {0x1E, 0x01, 0x01}},
      {"the read", [](FakeConsoleExchange& c) { c.QueueReadFailure(); }, true, kLinkTest},
      {"the second frame",
       [](FakeConsoleExchange& c) {
         c.QueueReply({1, 2, 3});
         c.FailWrite(5);
       },
       false, Concat(kLinkTest, {0x1E})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsoleExchange console;
    c.arrange(console);
    // A failure before the read finished keeps the earlier pass; only the failed second frame,
    // which came after the read, turns it into a failure.
    EXPECT_EQ(c.passed_after, PassedAfter(console, true));
    EXPECT_EQ(c.written, console.Written());
    EXPECT_FALSE(console.SessionHeld());
    // A second fake with the same arrangement lets the Result be checked directly, since
    // PassedAfter returns only the outcome.
    FakeConsoleExchange failing;
    c.arrange(failing);
    const LinkTest::Result result = LinkTest::Exchange(failing, {});
    EXPECT_TRUE(result.failed);
    // The fake's port was never closed here, so each failure is the console's.
    EXPECT_FALSE(result.closed_on_purpose);
  }
}

}  // namespace
}  // namespace gateway
