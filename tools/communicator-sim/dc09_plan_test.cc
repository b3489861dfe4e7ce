/*
 * Pins down the plan helpers. ExpectedReply is run through a table of changes to a default plan,
 * and SequenceMessages through counting, repeats and cycling events. NthAccount is run through
 * decimal and hex counting and its overflow error.
 */
#include "communicator-sim/dc09_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace gateway {
namespace {

using ::testing::ElementsAre;

TEST(ExpectedReply, FollowsWhatWasSentUnlessTold) {
  struct Case {
    std::string name;
    std::function<void(Dc09Plan&)> change;
    Dc09Expectation expected;
  };
  // Each case changes a fresh default Dc09Plan, which the first case shows draws ACK, so a case
  // isolates the one thing it tests.
  const Case cases[] = {
      {"a plain NULL", [](Dc09Plan&) {}, Dc09Expectation::kAck},
      {"a bad CRC", [](Dc09Plan& p) { p.style.bad_crc = true; }, Dc09Expectation::kNone},
      {"an unknown ID", [](Dc09Plan& p) { p.message.id = "FOO"; }, Dc09Expectation::kDuh},
      {"a clock 21 s ahead, encrypted",
       [](Dc09Plan& p) {
         // 32 hex digits make a 128-bit key; the 21 s and 20 s cases sit on either side of the
         // lead a receiver allows.
         p.key = dc09::AesKey::FromHex(std::string(32, 'A'));
         p.clock_offset = std::chrono::seconds(21);
       },
       Dc09Expectation::kNak},
      {"a clock 20 s ahead, encrypted",
       [](Dc09Plan& p) {
         p.key = dc09::AesKey::FromHex(std::string(32, 'A'));
         p.clock_offset = std::chrono::seconds(20);
       },
       Dc09Expectation::kAck},
      {"a clock an hour ahead on a plain message",
       [](Dc09Plan& p) {
         // A timestamp but no key, so no window applies and even an hour's skew gets ACK.
         p.message.timestamp = true;
         p.clock_offset = std::chrono::seconds(3600);
       },
       Dc09Expectation::kAck},
      {"a clock 41 s behind, encrypted",
       [](Dc09Plan& p) {
         p.key = dc09::AesKey::FromHex(std::string(32, 'A'));
         p.clock_offset = std::chrono::seconds(-41);
       },
       Dc09Expectation::kNak},
      {"a clock 40 s behind, encrypted",
       [](Dc09Plan& p) {
         // 64 hex digits make a 256-bit key; -40 s is the last lag still allowed and -41 s lies
         // past it.
         p.key = dc09::AesKey::FromHex(std::string(64, 'A'));
         p.clock_offset = std::chrono::seconds(-40);
       },
       Dc09Expectation::kAck},
      {"told",
       [](Dc09Plan& p) {
         p.style.bad_crc = true;
         p.expect = Dc09Expectation::kAck;
       },
       Dc09Expectation::kAck},
  };
  for (const Case& c : cases) {
    Dc09Plan plan;
    c.change(plan);
    // Comparing names rather than enum values makes a failure print which replies differ.
    EXPECT_EQ(Dc09ExpectationName(ExpectedReply(plan)), Dc09ExpectationName(c.expected)) << c.name;
  }
}

TEST(SequenceMessages, CountsTheSequenceAndRepeatsEachMessage) {
  Dc09Plan plan;
  plan.message.seq = 9998;
  plan.count = 3;
  plan.repeat = 2;
  std::vector<int> seqs;
  for (const Dc09Message& message : SequenceMessages(plan)) seqs.push_back(message.seq);
  // 9998 and 9999 each go out twice, and the count then goes on to 1, not 10000.
  EXPECT_THAT(seqs, ElementsAre(9998, 9998, 9999, 9999, 1, 1));

  plan = {};
  plan.message.id = kAdmCidId;
  // No count: one message per event, numbered from the default sequence 0001.
  plan.events = {"1130 01 005", "3130 01 005"};
  std::vector<std::string> events;
  for (const Dc09Message& message : SequenceMessages(plan)) {
    events.push_back(SeqText(message.seq) + " " + message.event);
  }
  EXPECT_THAT(events, ElementsAre("0001 1130 01 005", "0002 3130 01 005"));
  plan.count = 3;
  // A third message takes the events round again: 2 % 2 picks the first.
  EXPECT_EQ(SequenceMessages(plan).back().event, "1130 01 005");
  // No count and no events still sends one message.
  EXPECT_EQ(SequenceMessages(Dc09Plan{}).size(), 1u);
}

TEST(NthAccount, CountsInTheAccountsOwnDigits) {
  EXPECT_EQ(NthAccount("1234", 0), "1234");
  EXPECT_EQ(NthAccount("0999", 1), "1000");
  // Counts to exactly the last 4-digit account without overflowing.
  EXPECT_EQ(NthAccount("1000", 8999), "9999");
  EXPECT_EQ(NthAccount("00F", 1), "010");
  // Adding 0x10 moves the second digit from the right: E becomes F and the last F stays.
  EXPECT_EQ(NthAccount("ABCDEF", 0x10), "ABCDFF");
  EXPECT_EQ(NthAccount("abc0ff", 1), "abc100");
  EXPECT_EQ(NthAccount("1234567890123456", 3), "1234567890123459");
  try {
    // 9990 + 10 needs a fifth digit; the message counts n + 1 = 11 accounts, the first included.
    NthAccount("9990", 10);
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "counting 11 accounts up from 9990 runs past 4 decimal digits");
  }
  EXPECT_THROW(NthAccount("FFF", 1), std::invalid_argument);
}

}  // namespace
}  // namespace gateway
