#include "channels/last_minute_count.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(LastMinuteCount, CountsTheLastSixtySecondsAndForgetsWhatIsOlder) {
  LastMinuteCount count;
  const LastMinuteCount::Clock::time_point start{seconds(1000)};
  EXPECT_EQ(count.Total(start), 0);
  count.Add(start);
  count.Add(start + milliseconds(999));
  count.Add(start + seconds(30));
  count.Add(start + seconds(59));
  EXPECT_EQ(count.Total(start + seconds(59)), 4);
  // The first second's two leave the window together; its bucket is taken anew.
  EXPECT_EQ(count.Total(start + seconds(60)), 2);
  count.Add(start + seconds(60));
  EXPECT_EQ(count.Total(start + seconds(60)), 3);
  EXPECT_EQ(count.Total(start + seconds(119)), 1);
  EXPECT_EQ(count.Total(start + seconds(500)), 0);
}

}  // namespace
}  // namespace gateway
