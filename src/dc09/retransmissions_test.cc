#include "dc09/retransmissions.h"

#include <gtest/gtest.h>

#include <vector>

namespace gateway::dc09 {
namespace {

using Step = RetransmissionMemory::Step;
using Steps = std::vector<Step>;
using namespace std::chrono_literals;

class RetransmissionMemoryTest : public testing::Test {
 protected:
  RetransmissionMemory::Plan Receive(std::string_view account, std::string_view seq,
                                     std::string_view data, std::size_t events,
                                     std::chrono::seconds at) {
    return memory_.Receive(account, seq, data, events, start_ + at);
  }

  const RetransmissionMemory::Time start_{};
  RetransmissionMemory memory_;
};

TEST_F(RetransmissionMemoryTest, AnswersACopyByWhatBecameOfTheFirst) {
  const auto first = Receive("12ab", "0001", "#12AB|1130 01 005", 1, 0s);
  EXPECT_FALSE(first.retransmission);
  EXPECT_EQ(first.steps, Steps{Step::kSend});

  // Still on its way: the copy waits for the first one's answer, under the same entry.
  const auto waiting = Receive("12AB", "0001", "#12AB|1130 01 005", 1, 5s);
  EXPECT_TRUE(waiting.retransmission);
  EXPECT_EQ(waiting.entry, first.entry);
  EXPECT_EQ(waiting.steps, Steps{Step::kWait});

  // Acknowledged: nothing more for the console.
  EXPECT_TRUE(memory_.Settle(first.entry, 0, true));
  EXPECT_EQ(Receive("12ab", "0001", "#12AB|1130 01 005", 1, 10s).steps, Steps{Step::kDone});

  // Another sequence or other data is another message.
  EXPECT_FALSE(Receive("12ab", "0002", "#12AB|1130 01 005", 1, 11s).retransmission);
  EXPECT_FALSE(Receive("12ab", "0001", "#12AB|3130 01 005", 1, 12s).retransmission);
}

TEST_F(RetransmissionMemoryTest, SendsAgainWhatTheConsoleDidNotAcknowledge) {
  const auto first = Receive("1234", "0007", "#1234|Nri1/BA5/FA2/OP3", 3, 0s);
  memory_.Settle(first.entry, 0, true);
  memory_.Settle(first.entry, 1, false);  // the third is still on its way
  const auto copy = Receive("1234", "0007", "#1234|Nri1/BA5/FA2/OP3", 3, 30s);
  EXPECT_EQ(copy.steps, (Steps{Step::kDone, Step::kSend, Step::kWait}));
  // The new attempt is on its way in turn: a third copy waits for it.
  EXPECT_EQ(Receive("1234", "0007", "#1234|Nri1/BA5/FA2/OP3", 3, 31s).steps,
            (Steps{Step::kDone, Step::kWait, Step::kWait}));
}

TEST_F(RetransmissionMemoryTest, ForgetsTenMinutesAfterTheLastCopy) {
  const auto first = Receive("1234", "0001", "d", 1, 0s);
  memory_.Settle(first.entry, 0, true);
  EXPECT_TRUE(Receive("1234", "0001", "d", 1, 599s).retransmission);
  // Each copy keeps it for 10 minutes more.
  EXPECT_TRUE(Receive("1234", "0001", "d", 1, 1198s).retransmission);
  const auto later = Receive("1234", "0001", "d", 1, 1798s);
  EXPECT_FALSE(later.retransmission);
  EXPECT_EQ(later.steps, Steps{Step::kSend});
  EXPECT_FALSE(memory_.Settle(first.entry, 0, true)) << "the old entry is gone";
  EXPECT_EQ(memory_.size(), 1u);
}

TEST(RetransmissionMemory, ForgetsTheLongestUnheardBeyondItsCapacity) {
  RetransmissionMemory memory(2);
  const RetransmissionMemory::Time now{};
  const auto a = memory.Receive("1234", "0001", "", 1, now);
  memory.Receive("1234", "0002", "", 1, now);
  memory.Receive("1234", "0001", "", 1, now);  // heard again: now the newest
  memory.Receive("1234", "0003", "", 1, now);
  EXPECT_EQ(memory.size(), 2u);
  EXPECT_TRUE(memory.Settle(a.entry, 0, true));
  EXPECT_TRUE(memory.Receive("1234", "0001", "", 1, now).retransmission);
  EXPECT_FALSE(memory.Receive("1234", "0002", "", 1, now).retransmission);
}

}  // namespace
}  // namespace gateway::dc09
