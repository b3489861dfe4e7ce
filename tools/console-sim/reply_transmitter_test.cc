#include "console-sim/reply_transmitter.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace gateway::console_sim {
namespace {

using namespace std::chrono_literals;

const LineClock::time_point kStart{1s};
const Bytes kAck = {0x06, 0x06, 0x06, 0x06};

// Every write with its time, taking each as soon as it falls due.
std::vector<std::pair<LineClock::duration, Bytes>> Drain(ReplyTransmitter& transmitter) {
  std::vector<std::pair<LineClock::duration, Bytes>> writes;
  for (int guard = 0; !transmitter.empty() && guard < 100; ++guard) {
    const LineClock::time_point now = transmitter.NextDue();
    EXPECT_FALSE(transmitter.Take(now - 1ns)) << "taken before it was due";
    std::optional<Bytes> bytes = transmitter.Take(now);
    if (!bytes) break;
    writes.emplace_back(now - kStart, *bytes);
  }
  return writes;
}

TEST(CharacterTimesTest, TenBitsACharacter) {
  EXPECT_EQ(CharacterTimes(1, 9600), 1'041'666ns);
  EXPECT_EQ(CharacterTimes(9, 2400), 37'500us);
  EXPECT_EQ(CharacterTimes(4, 300), 133'333'333ns);
  EXPECT_EQ(CharacterTimes(0, 2400), 0ns);
}

TEST(ReplyTransmitterTest, WithoutARateEachReplyLeavesWholeAtItsOwnTime) {
  ReplyTransmitter transmitter(0);
  EXPECT_EQ(transmitter.NextDue(), LineClock::time_point::max());
  transmitter.Add(kStart + 150ms, kAck);  // a late reply queued first does not hold up the next
  transmitter.Add(kStart + 10ms, Bytes{0x06, 0x06, 0x06});
  transmitter.Add(kStart + 10ms, Bytes{0x15});
  transmitter.Add(kStart + 20ms, Bytes{});  // nothing to send is no write
  const auto writes = Drain(transmitter);
  const std::vector<std::pair<LineClock::duration, Bytes>> expected = {
      {10ms, {0x06, 0x06, 0x06}}, {10ms, {0x15}}, {150ms, kAck}};
  EXPECT_EQ(writes, expected);
}

TEST(ReplyTransmitterTest, AtARateBytesLeaveOneACharacterTimeAndRepliesInTurn) {
  ReplyTransmitter transmitter(2400);  // 4.1666 ms a character
  const auto character = CharacterTimes(1, 2400);
  transmitter.Add(kStart + 30ms, kAck);
  transmitter.Add(kStart, Bytes{0x15, 0x16});  // due earlier, but the line is busy until then
  const auto writes = Drain(transmitter);
  ASSERT_EQ(writes.size(), 6u);
  for (std::size_t i = 0; i < writes.size(); ++i) {
    EXPECT_EQ(writes[i].first, 30ms + character * static_cast<long>(i)) << i;
    EXPECT_EQ(writes[i].second.size(), 1u) << i;
  }
  EXPECT_EQ(writes[3].second, Bytes{0x06});
  EXPECT_EQ(writes[4].second, Bytes{0x15});
}

TEST(ReplyTransmitterTest, AtARateALateWriteDelaysTheBytesAfterIt) {
  // A simulator that wakes late must not send the rest of a reply in a burst: the line would
  // not have carried it faster.
  ReplyTransmitter transmitter(1200);
  const auto character = CharacterTimes(1, 1200);
  transmitter.Add(kStart, kAck);
  ASSERT_TRUE(transmitter.Take(kStart + 3 * character));
  EXPECT_EQ(transmitter.NextDue(), kStart + 4 * character);
  EXPECT_FALSE(transmitter.Take(kStart + 3 * character));
  ASSERT_TRUE(transmitter.Take(kStart + 4 * character));
  EXPECT_EQ(transmitter.NextDue(), kStart + 5 * character);
}

}  // namespace
}  // namespace gateway::console_sim
