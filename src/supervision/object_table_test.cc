#include "supervision/object_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace gateway {
namespace {

// An object list line: ':', the object number, twelve unread characters, the limit.
std::string ListLine(const std::string& object, const std::string& limit) {
  return ":" + object + "-unread-text" + limit;
}

// Each record as "account minutes(hex) F|- limit-text", blank-separated records: what the table
// holds, in a form a test can spell.
std::string Describe(const ObjectTable& table) {
  std::string text;
  char minutes[8];
  for (std::size_t i = 0; i < table.RecordCount(); ++i) {
    const ObjectRecord record = table.Record(i);
    std::snprintf(minutes, sizeof minutes, "%03X", record.minutes);
    if (!text.empty()) text += " | ";
    text += record.account + " " + minutes + (record.fault_reported ? " F " : " - ") +
            record.limit_text;
  }
  return text;
}

TEST(ObjectTableLoad, TakesColonLinesInFileOrderAsStored) {
  // Headings, comments and blank lines are skipped; duplicates give two records; letters are
  // kept as single bytes of the station's code page; characters past the limit are not read.
  const std::string text =
      "Objects of the station\r\n"
      "\r\n" +
      ListLine("1234", "180") + " trailing comment\r\n" + "; :0001 commented out\r\n" +
      ListLine("0027", "03C") + "\r\n" + ListLine("1234", "АБВ") + "\r\n";
  ObjectTable table;
  table.Load(text);
  EXPECT_EQ("1234 000 - 180 | 0027 000 - 03C | 1234 000 - \xC0\xC1\xC2", Describe(table));
  ASSERT_EQ(3u, table.RecordCount());
  const ObjectRecord second = table.Record(1);
  EXPECT_EQ("0027", second.account);
  EXPECT_EQ(27, second.object_number);
  EXPECT_EQ(0, second.minutes);
  EXPECT_FALSE(second.fault_reported);
  EXPECT_EQ(0x3C, second.limit);
  EXPECT_EQ(std::nullopt, table.Record(2).limit);  // letters: never reached
}

TEST(ObjectTableLoad, LinesEndAtCrLfLfOrCr) {
  const std::string a = ListLine("0001", "001");
  const std::string b = ListLine("0002", "002");
  const std::string expected = "0001 000 - 001 | 0002 000 - 002";
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"CR LF", a + "\r\n" + b + "\r\n"},
      {"LF", a + "\n" + b + "\n"},
      {"CR", a + "\r" + b + "\r"},
      {"mixed, no final break", a + "\r\n\n\r" + b},
  };
  for (const Case& c : cases) {
    ObjectTable table;
    table.Load(c.text);
    EXPECT_EQ(expected, Describe(table)) << c.name;
  }
}

TEST(ObjectTableLoad, NoColonLinesGiveAnEmptyTable) {
  ObjectTable table;
  table.Load("1234 no colon\r\n 1234000000000000180\r\n\r\n");
  EXPECT_EQ(0u, table.RecordCount());
}

TEST(ObjectTableLoad, ShortColonLinesArePaddedWithBlanks) {
  ObjectTable table;
  table.Load(":12\n:\n:1234-unread-text18\n" + ListLine("0005", "0A0") + "\n");
  EXPECT_EQ("12   000 -     |      000 -     | 1234 000 - 18  | 0005 000 - 0A0", Describe(table));
  EXPECT_EQ(std::nullopt, table.Record(0).object_number);  // "12  " takes no part
  EXPECT_EQ(std::nullopt, table.Record(2).limit);          // a blank limit is never reached
  EXPECT_EQ(0xA0, table.Record(3).limit);
}

TEST(ObjectTableLoad, ReplacesThePreviousContent) {
  ObjectTable table;
  table.Load(ListLine("0001", "001") + "\n" + ListLine("0002", "002"));
  table.Load(ListLine("0003", "003"));
  EXPECT_EQ("0003 000 - 003", Describe(table));
  table.ResetCounter("0001");  // the old records are gone from the index too
  table.Load("");
  EXPECT_EQ(0u, table.RecordCount());
}

// A station's whole list is read in one pass at start, however long it is.
TEST(ObjectTableLoad, ALongListLoadsWhole) {
  std::string text;
  for (int i = 0; i < 200000; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, ":%04d-unread-text%03X\r\n", i % 10000, i % 0x1000);
    text += line;
  }
  ObjectTable table;
  table.Load(text);
  ASSERT_EQ(200000u, table.RecordCount());
  EXPECT_EQ("9999", table.Record(199999).account);
  table.ResetCounter("0042");  // twenty records of 0042
  table.UpdateRecord(42, [](ObjectRecord& record) { record.minutes = 5; });
  table.ResetCounter("0042");
  EXPECT_EQ(0, table.Record(42).minutes);
}

TEST(ObjectTableReset, ResetsEveryMatchingRecordAndKeepsFaultStates) {
  ObjectTable table;
  table.Load(ListLine("1234", "180") + "\n" + ListLine("0027", "03C") + "\n" +
             ListLine("1234", "00A") + "\n");
  for (std::size_t i = 0; i < table.RecordCount(); ++i) {
    table.UpdateRecord(i, [](ObjectRecord& record) {
      record.minutes = 0xB7;
      record.fault_reported = true;
    });
  }
  table.ResetCounter("1234");
  EXPECT_EQ("1234 000 F 180 | 0027 0B7 F 03C | 1234 000 F 00A", Describe(table));
  EXPECT_TRUE(table.Record(0).heard_since_fault);
  EXPECT_FALSE(table.Record(1).heard_since_fault);
  EXPECT_TRUE(table.Record(2).heard_since_fault);
}

TEST(ObjectTableReset, MatchesOnlyTheWholeFourCharacterAccount) {
  const std::string loaded = ListLine("1234", "180") + "\n" + ListLine("0027", "03C") + "\n";
  const std::vector<std::string> accounts = {"9999", "123", "12345", "", "1234 ", " 027", "0027\n"};
  for (const std::string& account : accounts) {
    ObjectTable table;
    table.Load(loaded);
    for (std::size_t i = 0; i < table.RecordCount(); ++i) {
      table.UpdateRecord(i, [](ObjectRecord& record) { record.minutes = 0xB7; });
    }
    const std::string before = Describe(table);
    table.ResetCounter(account);
    EXPECT_EQ(before, Describe(table)) << "account '" << account << "'";
  }
}

TEST(ObjectTableSupervisionOf, GivesTheSmallestLimitAndWhetherAnyRecordIsOverdue) {
  ObjectTable table;
  table.Load(ListLine("1234", "180") + "\n" + ListLine("1234", "00A") + "\n" +
             ListLine("0027", "03c") + "\n" + ListLine("ABCD", "001") + "\n" +
             ListLine("0042", "005") + "\n");
  struct Case {
    std::string account;
    int minutes;
    bool fault;
    std::optional<int> limit;
    bool overdue;
  };
  const std::vector<Case> cases = {
      {"1234", 0x09, false, 0x0A, false},          // the smaller of its two limits
      {"1234", 0x0A, false, 0x0A, true},           // reached on one of its records
      {"0027", 0x50, false, std::nullopt, false},  // a limit that never reads
      {"ABCD", 0x50, false, std::nullopt, false},  // no object number: not supervised
      {"0042", 0x00, true, 0x05, false},           // in fault, and heard since
      {"9999", 0x00, false, std::nullopt, false},  // not listed
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < table.RecordCount(); ++i) {
      table.UpdateRecord(i, [&](ObjectRecord& record) {
        record.minutes = c.minutes;
        record.fault_reported = c.fault;
      });
    }
    const AccountSupervision supervision = table.SupervisionOf(c.account);
    EXPECT_EQ(supervision.limit, c.limit) << c.account;
    EXPECT_EQ(supervision.overdue, c.overdue) << c.account << " at " << c.minutes;
  }
}

TEST(ObjectTableUpdate, RefusesMissingRecordsAndKeepsWhatTheListGave) {
  ObjectTable table;
  table.Load(ListLine("0001", "001"));
  EXPECT_THROW(table.Record(1), std::out_of_range);
  EXPECT_THROW(table.UpdateRecord(1, [](ObjectRecord&) {}), std::out_of_range);
  table.UpdateRecord(0, [](ObjectRecord& record) {
    record.account = "9999";
    record.limit = 7;
    record.minutes = 3;
  });
  EXPECT_EQ("0001 003 - 001", Describe(table));
  table.ResetCounter("0001");  // still found by its account
  EXPECT_EQ(0, table.Record(0).minutes);
}

// Runs each test in a fresh temporary working folder and restores the previous one.
class ObjectListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "object-list-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    folder_ = pattern;
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

TEST_F(ObjectListFileTest, MissingFileLeavesTableAndTextAlone) {
  ObjectTable table;
  table.Load(ListLine("0001", "001"));
  std::string file_text = "before";
  EXPECT_EQ(ObjectListLoad::kMissing, LoadObjectList(table, file_text));
  EXPECT_EQ("before", file_text);
  EXPECT_EQ("0001 000 - 001", Describe(table));
}

TEST_F(ObjectListFileTest, LoadsTheFileOfTheWorkingFolderAsStored) {
  const std::string stored = "Objects\r\n" + ListLine("1234", "180") + "\r\n";
  {
    std::ofstream file(kObjectListFileName, std::ios::binary);
    file << stored;
  }
  ObjectTable table;
  std::string file_text;
  EXPECT_EQ(ObjectListLoad::kLoaded, LoadObjectList(table, file_text));
  EXPECT_EQ(stored, file_text);
  EXPECT_EQ("1234 000 - 180", Describe(table));
}

// A list written on Linux is UTF-8, one copied from the station's Windows PC windows-1251. Either
// way positions count characters: a name in Cyrillic letters must not shift the limit.
TEST_F(ObjectListFileTest, ListInEitherEncodingGivesTheSameRecordsAndText) {
  const std::string utf8 =
      "Объекты под наблюдением\r\n"
      ":1234 склад      180\r\n"
      ":0427 киоск №2   03C\r\n";
  // The same text in windows-1251: Cyrillic letters take one byte each, № is 0xB9.
  const std::string windows_1251 =
      "\xCE\xE1\xFA\xE5\xEA\xF2\xFB \xEF\xEE\xE4 "
      "\xED\xE0\xE1\xEB\xFE\xE4\xE5\xED\xE8\xE5\xEC\r\n"
      ":1234 \xF1\xEA\xEB\xE0\xE4      180\r\n"
      ":0427 \xEA\xE8\xEE\xF1\xEA \xB9"
      "2   03C\r\n";
  for (const std::string* stored : {&utf8, &windows_1251}) {
    SCOPED_TRACE(stored == &utf8 ? "UTF-8" : "windows-1251");
    {
      std::ofstream file(kObjectListFileName, std::ios::binary | std::ios::trunc);
      file << *stored;
    }
    ObjectTable table;
    std::string file_text;
    EXPECT_EQ(ObjectListLoad::kLoaded, LoadObjectList(table, file_text));
    EXPECT_EQ(utf8, file_text);
    EXPECT_EQ("1234 000 - 180 | 0427 000 - 03C", Describe(table));
  }
}

TEST(ObjectTableLoad, FieldsInCyrillicLettersStayOneByteEach) {
  ObjectTable table;
  table.Load(":12з4 склад      1Б0\n:0001 ok\n");
  // windows-1251 bytes: з is 0xE7, Б is 0xC1; the short line is padded as usual.
  EXPECT_EQ(
      "12\xE7"
      "4 000 - 1\xC1"
      "0 | 0001 000 -    ",
      Describe(table));
}

TEST_F(ObjectListFileTest, UnreadableFileThrowsAndLeavesTheTableAlone) {
  std::filesystem::create_directory(kObjectListFileName);
  ObjectTable table;
  table.Load(ListLine("0001", "001"));
  std::string file_text = "before";
  try {
    LoadObjectList(table, file_text);
    FAIL() << "a folder in place of the object list was read";
  } catch (const std::runtime_error& error) {
    // The whole path and the reason.
    EXPECT_EQ(std::string(error.what()),
              "Cannot open file \"" +
                  (std::filesystem::current_path() / kObjectListFileName).string() +
                  "\". Is a directory");
  }
  EXPECT_EQ("before", file_text);
  EXPECT_EQ("0001 000 - 001", Describe(table));
}

TEST(ObjectTableThreads, ResetsAndUpdatesFromSeveralThreadsKeepRecordsWhole) {
  // Updates write the counter and the fault state as a pair; a reader that saw one without the
  // other caught an interleaving.
  ObjectTable table;
  table.Load(ListLine("0001", "0F1") + "\n" + ListLine("0002", "0F2") + "\n" +
             ListLine("0001", "0F3") + "\n" + ListLine("0002", "0F4") + "\n");
  constexpr int kRounds = 2000;
  std::atomic<bool> torn = false;
  std::vector<std::jthread> threads;
  for (int updater = 0; updater < 2; ++updater) {
    threads.emplace_back([&, updater] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t index = static_cast<std::size_t>((round + updater) % 4);
        table.UpdateRecord(index, [](ObjectRecord& record) {
          record.minutes = 0xABC;
          record.fault_reported = true;
        });
        table.UpdateRecord(index, [](ObjectRecord& record) {
          record.fault_reported = false;
          record.minutes = 0xDEF;
        });
      }
    });
  }
  for (const char* account : {"0001", "0002"}) {
    threads.emplace_back([&, account] {
      for (int round = 0; round < kRounds; ++round) table.ResetCounter(account);
    });
  }
  threads.emplace_back([&] {
    const char* objects[] = {"0001", "0002", "0001", "0002"};
    const int limits[] = {0xF1, 0xF2, 0xF3, 0xF4};
    for (int round = 0; round < kRounds; ++round) {
      const std::size_t index = static_cast<std::size_t>(round % 4);
      const ObjectRecord record = table.Record(index);
      const bool whole =
          record.account == objects[index] && record.limit == limits[index] &&
          (record.minutes == 0 || (record.minutes == 0xABC && record.fault_reported) ||
           (record.minutes == 0xDEF && !record.fault_reported));
      if (!whole) torn = true;
    }
  });
  threads.clear();
  EXPECT_FALSE(torn);
  ASSERT_EQ(4u, table.RecordCount());
}

}  // namespace
}  // namespace gateway
