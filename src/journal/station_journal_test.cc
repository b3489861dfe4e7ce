#include "journal/station_journal.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/temp_dir.h"
#include "journal/journal_reader.h"

namespace gateway {
namespace {

EventRecord Alarm(const char* account) {
  EventRecord record;
  record.channel = Channel::kNetwork;
  record.outcome = Outcome::kAcknowledged;
  record.account = account;
  record.time_us = WallClockMicros();
  return record;
}

// The state folder cannot be made at start (a file stands where it should be, as a volume not
// yet mounted or a full disk would): records are lost and counted, the journal says so and
// counts as failing; once the folder can be made, the same gateway keeps records again.
TEST(StationJournalTest, AJournalThatCannotBeOpenedAtStartKeepsRecordsOnceItCan) {
  TempDir folder;
  const std::filesystem::path blocker = folder / "state";
  std::ofstream(blocker) << "not a folder";
  const std::string path = (blocker / "journal.sqlite").string();
  std::mutex mutex;
  std::vector<std::string> told;
  StationJournal journal(path, 90, [&](const std::string& text) {
    std::lock_guard lock(mutex);
    told.push_back(text);
  });
  EXPECT_EQ(journal.Health(), "failing");
  journal.Record(Alarm("0001"));
  journal.Record(Alarm("0002"));
  ASSERT_TRUE(journal.Flush());
  EXPECT_EQ(journal.Health(), "failing");

  std::filesystem::remove(blocker);
  journal.Record(Alarm("0003"));
  ASSERT_TRUE(journal.Flush());
  EXPECT_EQ(journal.Health(), "ok");

  JournalReader reader(path);
  // The count may go in a batch of its own, before the record or with it.
  std::vector<StoredRecord> kept = reader.Query({});
  ASSERT_EQ(kept.size(), 2u);
  if (kept[0].record.outcome == Outcome::kJournalLost) std::swap(kept[0], kept[1]);
  EXPECT_EQ(kept[0].record.account, "0003");
  EXPECT_EQ(kept[1].record.outcome, Outcome::kJournalLost);
  EXPECT_EQ(kept[1].record.detail, "2 records could not be kept");
  std::lock_guard lock(mutex);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0].rfind("the journal cannot write: journal " + path + ": ", 0), 0u) << told[0];
  EXPECT_EQ(told[1], "the journal writes again");
}

}  // namespace
}  // namespace gateway
