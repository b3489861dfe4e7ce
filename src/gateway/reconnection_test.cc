/*
 * Drives one Reconnection through three minutes of 5 s retries, the success that ends them and a
 * second short run, checking each logged line and count.
 */
#include "gateway/reconnection.h"

#include <gtest/gtest.h>

namespace gateway {
namespace {

using std::chrono::seconds;
using Clock = Reconnection::Clock;

TEST(Reconnection, LogsTheFirstFailureThenOnceAMinuteThenTheReturn) {
  Reconnection reconnection;
  const Clock::time_point start{};
  EXPECT_FALSE(reconnection.Failing());
  EXPECT_EQ(reconnection.Succeeded(start), std::nullopt);  // nothing to report

  EXPECT_EQ(reconnection.Failed(start, "port busy"),
            "not connected: port busy; trying again every 5 s");
  EXPECT_TRUE(reconnection.Failing());
  int lines = 0;
  // Retries every 5 s for three minutes: one line a minute.
  for (int second = 5; second <= 180; second += 5) {
    if (reconnection.Failed(start + seconds(second), "port busy")) ++lines;
  }
  // Lines come at 60, 120 and 180 s, each a full minute after the last one logged.
  EXPECT_EQ(lines, 3);
  // 38 attempts are the failure at 0, the 36 retries from 5 to 180 s, and this one; 240 s is a
  // minute after the line at 180.
  EXPECT_EQ(reconnection.Failed(start + seconds(240), "no such port"),
            "still not connected after 240 s (38 attempts): no such port");
  EXPECT_EQ(reconnection.Succeeded(start + seconds(245)),
            "connected again after 245 s (38 failed attempts)");
  EXPECT_FALSE(reconnection.Failing());

  // A new run of failures starts its own count.
  EXPECT_EQ(reconnection.Failed(start + seconds(300), "console failed"),
            "not connected: console failed; trying again every 5 s");
  // The count restarted with the run at 300 s, so only that one failure is counted.
  EXPECT_EQ(reconnection.Succeeded(start + seconds(305)),
            "connected again after 5 s (1 failed attempts)");
}

}  // namespace
}  // namespace gateway
