#include "supervision/object_history.h"

#include <gtest/gtest.h>

#include <string>

namespace gateway {
namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kNow = 1'700'000'000 * kSecond;

ObjectRecord Listed(std::optional<int> limit) {
  ObjectRecord record;
  record.account = "0427";
  record.object_number = 427;
  record.limit = limit;
  // What a record may hold before: all of it is replaced.
  record.minutes = 7;
  record.minute_phase = 3;
  record.fault_reported = true;
  record.heard_since_fault = true;
  return record;
}

TEST(ObjectHistory, SilenceCountsFromTheLastHearingToTheSecondUpToTheLimit) {
  struct Case {
    const char* what;
    std::optional<int> limit;
    std::optional<std::int64_t> ago_us;  // none: never heard
    int minutes;
    int phase;
  };
  const Case cases[] = {
      {"never heard: from zero", 0xB4, std::nullopt, 0, 0},
      {"2 h 50 min 40 s of 3 h", 0xB4, 170 * kMinute + 40 * kSecond + 999999, 170, 40},
      {"40 s of one minute", 0x001, 40 * kSecond, 0, 40},
      {"at its limit", 0x001, 60 * kSecond, 1, 0},
      {"5 h of 3 h: stops at the limit", 0xB4, 300 * kMinute + 5 * kSecond, 0xB4, 0},
      {"limit 000", 0x000, 30 * kSecond, 0, 0},
      {"a limit never reached: stops where the counter ends", std::nullopt, 5000 * kMinute,
       kMaxMinutes, 0},
      {"heard after now (the clock was set back)", 0xB4, -5 * kMinute, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRecord record = Listed(c.limit);
    ObjectHistory history;
    if (c.ago_us) history.heard_us = kNow - *c.ago_us;
    RestoreFromHistory(record, history, kNow);
    EXPECT_EQ(record.minutes, c.minutes);
    EXPECT_EQ(record.minute_phase, c.phase);
    EXPECT_FALSE(record.fault_reported);
    EXPECT_EQ(record.account, "0427");
    EXPECT_EQ(record.limit, c.limit);
  }
}

// What the last report was, and whether the object was heard after it, give the fault state the
// gateway had: a fault goes out only for an object not in fault, a restore only for one in
// fault that was heard since.
TEST(ObjectHistory, TheLastReportAndTheHearingsAfterItGiveTheFaultState) {
  struct Case {
    const char* what;
    bool fault;
    bool acknowledged;
    std::int64_t heard_after_us;  // the last hearing, after the report (negative: before)
    bool in_fault;
    bool heard_since_fault;
  };
  const Case cases[] = {
      {"fault taken, silent since", true, true, -10 * kMinute, true, false},
      {"fault taken, heard since: its restore is due", true, true, 5 * kSecond, true, true},
      {"fault not taken", true, false, -10 * kMinute, false, false},
      {"restore taken", false, true, -kSecond, false, false},
      {"restore not taken: tried again", false, false, -kSecond, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRecord record = Listed(0x00F);
    ObjectHistory history;
    history.report = ObjectHistory::Report{kNow - kMinute, c.fault, c.acknowledged};
    history.heard_us = kNow - kMinute + c.heard_after_us;
    RestoreFromHistory(record, history, kNow);
    EXPECT_EQ(record.fault_reported, c.in_fault);
    if (c.in_fault) {
      EXPECT_EQ(record.heard_since_fault, c.heard_since_fault);
    }
  }

  // A fault taken for an object the journal never heard stays, with nothing counted.
  ObjectRecord never_heard = Listed(0x000);
  ObjectHistory history;
  history.report = ObjectHistory::Report{kNow - 20 * kMinute, true, true};
  RestoreFromHistory(never_heard, history, kNow);
  EXPECT_TRUE(never_heard.fault_reported);
  EXPECT_FALSE(never_heard.heard_since_fault);
  EXPECT_EQ(never_heard.minutes, 0);
}

}  // namespace
}  // namespace gateway
