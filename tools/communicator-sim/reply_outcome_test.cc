/*
 * Checks JudgeReply against a table of received bytes, close and time-out flags, and checks that
 * the outcome names follow kAllReplyOutcomes in the order the reports use.
 */
#include "communicator-sim/reply_outcome.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway {
namespace {

TEST(JudgeReply, NamesEachReplyAndWaitsForAnIncompleteOne) {
  struct Case {
    std::string received;
    bool peer_closed;
    bool timed_out;
    std::optional<ReplyOutcome> expected;
  };
  const std::string poll("\x07\x00", 2);
  // A close or a time-out turns a lone 0x07 into other, and bytes beyond a known reply are never
  // an ack or a poll.
  const Case cases[] = {
      {"\x06", false, false, ReplyOutcome::kAck},
      {"\x06", true, false, ReplyOutcome::kAck},  // acknowledged, then closed: still an ack
      {poll, false, false, ReplyOutcome::kPoll},
      {"\x07", false, false, std::nullopt},  // the poll reply's second byte may follow
      {"\x07", false, true, ReplyOutcome::kOther},
      {"\x07", true, false, ReplyOutcome::kOther},
      {"", false, false, std::nullopt},
      {"", false, true, ReplyOutcome::kSilent},
      {"", true, false, ReplyOutcome::kClosed},
      {"\x06\x06", false, false, ReplyOutcome::kOther},
      {poll + "\x06", false, false, ReplyOutcome::kOther},
      {"\x15", false, false, ReplyOutcome::kOther},
  };
  for (const Case& c : cases) {
    // The trace names the failing case, because the loop reports every mismatch under one test.
    SCOPED_TRACE(::testing::PrintToString(c.received) + (c.peer_closed ? " closed" : "") +
                 (c.timed_out ? " timed out" : ""));
    EXPECT_EQ(c.expected, JudgeReply(c.received, c.peer_closed, c.timed_out));
  }
}

TEST(ReplyOutcomeName, GivesTheWordsOfTheReports) {
  std::string names;
  for (const ReplyOutcome outcome : kAllReplyOutcomes)
    names += std::string(ReplyOutcomeName(outcome)) + " ";
  EXPECT_EQ("ack poll silent closed other error ", names);
}

}  // namespace
}  // namespace gateway
