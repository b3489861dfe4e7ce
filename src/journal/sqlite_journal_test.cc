/*
 * Tests the SQLite journal end to end. Records written by SqliteJournalStore are read back through
 * JournalReader while the writer is still open. The files' permission bits are checked under a set
 * umask, and the reader's filters are checked against twenty records with known times. Pruning is
 * checked, and so is the refusal of a schema that is too new and of a file that is no database.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "journal/journal_reader.h"
#include "journal/sqlite_journal_store.h"

namespace gateway {
namespace {

// A record with every field filled, so that a round trip checks each column; latency 42.5 checks
// that a fractional double survives.
EventRecord Relayed(std::int64_t time_us, const std::string& account, Outcome outcome,
                    Channel channel = Channel::kNetwork) {
  EventRecord record;
  record.time_us = time_us;
  record.channel = channel;
  record.peer = "127.0.0.1:40112";
  record.connection = 7;
  record.received = BytesOf("5010 18" + account + "E13001005\x14");
  record.outcome = outcome;
  record.account = account;
  record.code = "E130";
  record.frame = {0x1E, 0x06, 0x02, 0xD1, 0x04, 0x01, 0x50, 0x14, 0xB0};
  record.reply = {0x06, 0x06, 0x06, 0x06};
  record.latency_ms = 42.5;
  return record;
}

class SqliteJournalTest : public ::testing::Test {
 protected:
  TempDir folder_;
  // The journal lies in a subfolder that does not exist yet, so opening it also checks that the
  // writer makes its folder.
  const std::string path_ = (folder_ / "state" / "journal.sqlite").string();
};

TEST_F(SqliteJournalTest, KeepsEveryFieldAndReadsItBackBesideTheWriter) {
  SqliteJournalStore store(path_);  // makes its folder
  EventRecord full = Relayed(1'700'000'000'123'456, "1234", Outcome::kAcknowledged);
  full.received.push_back(0x00);  // bytes as received, a NUL among them
  // A default record with only time, outcome and detail set; it checks that empty text and blobs
  // and a missing latency come back as they went in.
  EventRecord bare;
  bare.time_us = 1'700'000'001'000'000;
  bare.outcome = Outcome::kStart;
  bare.detail = "service";
  store.Write({full, bare});

  JournalReader reader(path_);  // while the writer keeps it open
  const std::vector<StoredRecord> read = reader.Query({});
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].record, full);
  EXPECT_EQ(read[1].record, bare);
  EXPECT_EQ(read[1].record.latency_ms, std::nullopt);
  // Ids grow in write order, so the first record of the batch has the smaller id.
  EXPECT_LT(read[0].id, read[1].id);

  store.Write({Relayed(1'700'000'002'000'000, "0427", Outcome::kRejected)});
  EXPECT_EQ(reader.Query({}).size(), 3u);  // the writer's next commit is seen
}

// The alarm history is for the station's staff: the journal and its WAL and shared-memory files
// are made 0640 whatever the umask; one already there keeps its mode.
TEST_F(SqliteJournalTest, IsMadeReadableByItsOwnerAndGroupOnly) {
  // With umask 022, new files would be 0644, so finding 0640 shows that the store sets the mode
  // itself; the old umask is put back before the last checks.
  const mode_t umask_before = ::umask(022);
  {
    SqliteJournalStore store(path_);
    store.Write({Relayed(1'700'000'000'000'000, "1234", Outcome::kAcknowledged)});
    JournalReader reader(path_);
    ASSERT_EQ(reader.Query({}).size(), 1u);
    // Checked while the store is still open, because SQLite removes the -wal and -shm files when
    // the last connection closes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat file {};
      ASSERT_EQ(::stat((path_ + suffix).c_str(), &file), 0) << suffix;
      EXPECT_EQ(file.st_mode & 0777, 0640u) << suffix;
    }
  }
  // An empty file already at mode 0600 before any store opens it; the store must leave that mode
  // unchanged.
  const std::string older = (folder_ / "older.sqlite").string();
  std::fclose(std::fopen(older.c_str(), "w"));
  ::chmod(older.c_str(), 0600);
  { SqliteJournalStore kept(older); }
  ::umask(umask_before);
  struct stat file {};
  ASSERT_EQ(::stat(older.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

TEST_F(SqliteJournalTest, FiltersByAccountTimeOutcomeChannelAndTheLast) {
  SqliteJournalStore store(path_);
  std::vector<EventRecord> records;
  // Times run from 1000 to 1019. Odd i gets account 1234 and even i gets 0427. When i is 0, 5, 10
  // or 15 the record is not acknowledged, and when i is 0, 4, 8, 12 or 16 it came on the reserve
  // channel.
  for (int i = 0; i < 20; ++i) {
    records.push_back(Relayed(1000 + i, i % 2 ? "1234" : "0427",
                              i % 5 == 0 ? Outcome::kNotAcknowledged : Outcome::kAcknowledged,
                              i % 4 == 0 ? Channel::kReserve : Channel::kNetwork));
  }
  store.Write(records);
  JournalReader reader(path_);
  const auto times = [&](const JournalFilter& filter) {
    std::vector<std::int64_t> found;
    for (const StoredRecord& stored : reader.Query(filter)) found.push_back(stored.record.time_us);
    return found;
  };
  JournalFilter account;
  account.account = "0427";
  account.since_us = 1010;
  // Account 0427 has the even times, and since_us is inclusive, so 1010 to 1018.
  EXPECT_EQ(times(account), (std::vector<std::int64_t>{1010, 1012, 1014, 1016, 1018}));
  JournalFilter window;
  // since_us is inclusive and until_us is exclusive: 1003 to 1006 yields 1003, 1004 and 1005.
  window.since_us = 1003;
  window.until_us = 1006;
  EXPECT_EQ(times(window), (std::vector<std::int64_t>{1003, 1004, 1005}));
  JournalFilter outcome;
  outcome.outcome = Outcome::kNotAcknowledged;
  EXPECT_EQ(times(outcome), (std::vector<std::int64_t>{1000, 1005, 1010, 1015}));
  JournalFilter channel;
  // The reserve records are at 1000, 1004, 1008, 1012 and 1016; last = 2 keeps the newest two,
  // still in ascending order.
  channel.channel = Channel::kReserve;
  channel.last = 2;
  EXPECT_EQ(times(channel), (std::vector<std::int64_t>{1012, 1016}));
  JournalFilter after;
  // after_id is exclusive: after the record at index 17 (time 1017), only 1018 and 1019 remain.
  after.after_id = reader.Query({})[17].id;
  EXPECT_EQ(times(after), (std::vector<std::int64_t>{1018, 1019}));
  // The last 3 up to a record: the newer ones take none of the 3 places (the tool's tail).
  JournalFilter up_to;
  // up_to_id is inclusive: index 9 holds time 1009, so the last three are 1007, 1008 and 1009.
  up_to.up_to_id = reader.Query({})[9].id;
  up_to.last = 3;
  EXPECT_EQ(times(up_to), (std::vector<std::int64_t>{1007, 1008, 1009}));
  EXPECT_EQ(reader.LastId(), reader.Query({}).back().id);
}

TEST_F(SqliteJournalTest, PrunesOnlyWhatIsOlder) {
  SqliteJournalStore store(path_);
  store.Write({Relayed(100, "0001", Outcome::kAcknowledged),
               Relayed(200, "0002", Outcome::kAcknowledged),
               Relayed(300, "0003", Outcome::kAcknowledged)});
  // The cut is strict: of 100, 200 and 300, a cut at 200 removes only the record at 100.
  EXPECT_EQ(store.Prune(200), 1);
  JournalReader reader(path_);
  const std::vector<StoredRecord> left = reader.Query({});
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].record.account, "0002");
}

TEST_F(SqliteJournalTest, RefusesASchemaNewerThanItKnowsAndAFileThatIsNoJournal) {
  { SqliteJournalStore store(path_); }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version=2", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  try {
    SqliteJournalStore store(path_);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("schema 2 is newer than this program's 1"),
              std::string::npos)
        << error.what();
  }
  // A reader opens the file as it is, so a missing file throws instead of being made.
  EXPECT_THROW(JournalReader((folder_ / "missing.sqlite").string()), std::runtime_error);
  const std::string junk = (folder_ / "junk.sqlite").string();
  std::FILE* file = std::fopen(junk.c_str(), "w");
  // The text is long enough that only SQLite's check of the content can refuse it, and SQLite's
  // own message then says it is not a database.
  std::fputs("not a database, but long enough to look like one at first sight........", file);
  std::fclose(file);
  try {
    JournalReader reader(junk);
    ADD_FAILURE() << "opened";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace gateway
