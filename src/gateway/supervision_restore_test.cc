/*
 * Tests RestoreSupervisionFromJournal against an SQLite journal in a temporary folder and a
 * six-line object table loaded by the fixture. One test writes hearings and reports, then checks
 * each record's restored silence, minute phase and fault flags along with the summary line. The
 * other points at no journal, then at one that cannot be opened, and checks that no record gains
 * silence or a fault and that the log line gives the reason.
 */
#include "gateway/supervision_restore.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "journal/event_record.h"
#include "journal/sqlite_journal_store.h"

namespace gateway {
namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kMinute = 60 * kSecond;
// A fixed wall-clock moment in microseconds; every journal time below is an offset back from it.
constexpr std::int64_t kNow = 1'700'000'000 * kSecond;

// A hearing: an acknowledged record of the account, on the network channel unless another is
// given.
EventRecord Heard(const std::string& account, std::int64_t time_us,
                  Channel channel = Channel::kNetwork) {
  EventRecord record;
  record.time_us = time_us;
  record.channel = channel;
  record.account = account;
  record.outcome = Outcome::kAcknowledged;
  return record;
}

// A supervision-channel report whose detail names it fault or restore, the texts HistoryOf tells
// apart.
EventRecord Reported(const std::string& account, std::int64_t time_us, const char* detail,
                     Outcome outcome = Outcome::kAcknowledged) {
  EventRecord record;
  record.time_us = time_us;
  record.channel = Channel::kSupervision;
  record.account = account;
  record.outcome = outcome;
  record.detail = detail;
  return record;
}

class SupervisionRestoreTest : public ::testing::Test {
 protected:
  SupervisionRestoreTest() {
    // Positions 6-17 hold the name, 18-20 the limit.
    const auto line = [](std::string account, std::string name, std::string limit) {
      // Padding to 12 keeps each limit in its place however short the name is.
      name.resize(12, ' ');
      return ":" + account + name + limit + "\r\n";
    };
    // Limits are hexadecimal minutes: 0B4 is 180 and 03C is 60, so the second 0001 record has the
    // shorter limit; 00x5 is no number, so its record takes no part.
    table_.Load(line("0001", " silent", "0B4") +  // 3 h
                line("0002", " in fault", "001") + line("0003", " restore due", "001") +
                line("0004", " unknown", "001") + line("00x5", " no number", "001") +
                line("0001", " twice", "03C"));
  }

  TempDir folder_;
  const std::string path_ = (folder_ / "journal.sqlite").string();
  ObjectTable table_;
};

TEST_F(SupervisionRestoreTest, EachListedObjectTakesItsSilenceAndFaultFromTheJournal) {
  {
    SqliteJournalStore store(path_);
    // 0001's latest hearing is on the reserve channel 170 min 40 s ago; 0002's fault came after
    // its last hearing, while 0003 was heard after its fault.
    store.Write({
        Heard("0001", kNow - 300 * kMinute),
        Heard("0001", kNow - 170 * kMinute - 40 * kSecond, Channel::kReserve),
        Heard("0002", kNow - 30 * kMinute),
        Reported("0002", kNow - 29 * kMinute, kFaultReportDetail),
        Reported("0003", kNow - 20 * kMinute, kFaultReportDetail),
        Heard("0003", kNow - 10 * kSecond),  // the gateway stopped before its restore
        Heard("00x5", kNow - kMinute),
    });
  }
  const SupervisionRestore restore = RestoreSupervisionFromJournal(table_, path_, kNow);
  EXPECT_TRUE(restore.read);
  // Five records carry object numbers; 0004 has no journal record, so four were heard, and 0002
  // and 0003 are in fault.
  EXPECT_EQ(restore.text, "supervision from the journal: 4 of 5 objects heard before, 2 in fault");

  const ObjectRecord silent = table_.Record(0);
  // The hearing 170 min 40 s before kNow gives 170 whole minutes and 40 s into the next.
  EXPECT_EQ(silent.minutes, 170);
  EXPECT_EQ(silent.minute_phase, 40);
  EXPECT_FALSE(silent.fault_reported);
  // The 170 minutes exceed this record's limit of 60, so its count stops at 60.
  EXPECT_EQ(table_.Record(5).minutes, 0x3C);  // the same silence, up to its own limit

  const ObjectRecord in_fault = table_.Record(1);
  EXPECT_TRUE(in_fault.fault_reported);
  EXPECT_FALSE(in_fault.heard_since_fault);

  const ObjectRecord restore_due = table_.Record(2);
  EXPECT_TRUE(restore_due.fault_reported);
  EXPECT_TRUE(restore_due.heard_since_fault);
  EXPECT_EQ(restore_due.minutes, 0);
  // Heard 10 s before kNow: no whole minute yet, 10 s into the first.
  EXPECT_EQ(restore_due.minute_phase, 10);

  // 0004 has no journal record, so its record must equal one built as loading leaves it.
  ObjectRecord as_loaded;
  as_loaded.account = "0004";
  as_loaded.object_number = 4;
  as_loaded.limit_text = "001";
  as_loaded.limit = 1;
  EXPECT_EQ(table_.Record(3), as_loaded);
  EXPECT_EQ(table_.Record(4).minutes, 0);  // takes no part in supervision
}

// Without a journal to read, every object starts as a first start has it, and the log says why.
TEST_F(SupervisionRestoreTest, WithNoJournalToReadEveryObjectStartsFromZero) {
  // A plain file named state makes state/journal.sqlite a path whose folder is a file, so SQLite
  // cannot open it.
  std::ofstream(folder_ / "state") << "a file where the journal's folder should be";
  const std::string unreadable = (folder_ / "state" / "journal.sqlite").string();
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {"", "supervision starts from zero: no journal is kept"},
      {unreadable,
       "supervision starts from zero: journal " + unreadable + ": unable to open database file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const SupervisionRestore restore = RestoreSupervisionFromJournal(table_, c.path, kNow);
    EXPECT_FALSE(restore.read);
    EXPECT_EQ(restore.text, c.text);
    for (std::size_t i = 0; i < table_.RecordCount(); ++i) {
      EXPECT_EQ(table_.Record(i).minutes, 0);
      EXPECT_FALSE(table_.Record(i).fault_reported);
    }
  }
}

}  // namespace
}  // namespace gateway
