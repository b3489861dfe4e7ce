/*
 * Tests the round trip between instants and timestamp text, the refusal of malformed or impossible
 * stamps, and the edges of the replay window. At builds the expected instants from calendar
 * fields.
 */
#include "dc09/timestamp.h"

#include <gtest/gtest.h>

namespace gateway::dc09 {
namespace {

using namespace std::chrono;

constexpr sys_seconds At(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

TEST(Timestamp, FormatsAndReadsTheCalendarTime) {
  struct Case {
    sys_seconds time;
    std::string text;
  };
  const Case cases[] = {
      {At(2024, 3, 15, 12, 0, 0), "12:00:00,03-15-2024"},
      {At(2024, 2, 29, 23, 59, 59), "23:59:59,02-29-2024"},
      {At(1999, 12, 31, 0, 0, 1), "00:00:01,12-31-1999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.time), c.text);
    EXPECT_EQ(ParseTimestamp(c.text), c.time) << c.text;
  }
}

TEST(Timestamp, RefusesWhatIsNoDateAndTime) {
  // Each text breaks one rule: an hour, minute, second or month out of range, a date that does not
  // exist, a two-digit year, a wrong separator, a wrong length, a sign where a digit belongs, or
  // nothing at all.
  for (const char* text :
       {"24:00:00,03-15-2024", "12:60:00,03-15-2024", "12:00:60,03-15-2024", "12:00:00,13-15-2024",
        "12:00:00,02-29-2023", "12:00:00,00-10-2024", "12:00:00,03-15-24", "12:00:00 03-15-2024",
        "1200:00,03-15-2024", "12:00:00,03-15-2024 ", "+2:00:00,03-15-2024", ""}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

// Each bound is probed one second inside and one second outside.
TEST(Timestamp, WindowReachesFrom40SecondsBeforeTo20After) {
  const sys_seconds now = At(2024, 3, 15, 12, 0, 0);
  EXPECT_TRUE(WithinWindow(now, now));
  EXPECT_TRUE(WithinWindow(now - seconds(40), now));
  EXPECT_FALSE(WithinWindow(now - seconds(41), now));
  EXPECT_TRUE(WithinWindow(now + seconds(20), now));
  EXPECT_FALSE(WithinWindow(now + seconds(21), now));
}

}  // namespace
}  // namespace gateway::dc09
