#include "journal/supervision_history.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/temp_dir.h"
#include "journal/event_record.h"
#include "journal/sqlite_handle.h"

namespace gateway {
namespace {

constexpr std::int64_t kSecond = 1000000;
constexpr std::int64_t kHour = 3600 * kSecond;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kStart = 1'700'000'000 * kSecond;

// A journal written record by record with the channel and outcome names as text, as any version
// of the gateway (one with channels this one does not know yet) writes them.
class SupervisionHistoryTest : public ::testing::Test {
 protected:
  void Put(const std::string& channel, const std::string& outcome, const std::string& account,
           std::int64_t time_us, const std::string& detail = "") {
    db_.Execute(
        "INSERT INTO events (time_us, channel, peer, connection, received, outcome, account, "
        "code, frame, reply, latency_ms, detail) VALUES (" +
        std::to_string(time_us) + ", '" + channel + "', '', 0, x'', '" + outcome + "', '" +
        account + "', '', x'', x'', NULL, '" + detail + "')");
  }
  void Report(const std::string& account, std::int64_t time_us, const std::string& detail,
              bool acknowledged) {
    Put("supervision", acknowledged ? "acknowledged" : "not-acknowledged", account, time_us,
        detail);
  }
  std::unordered_map<std::string, AccountHistory> Read(const std::vector<std::string>& accounts,
                                                       std::int64_t within = kHour) {
    return ReadSupervisionHistory(path_, accounts, within);
  }

  TempDir folder_;
  const std::string path_ = (folder_ / "journal.sqlite").string();
  SqliteHandle db_{path_, SqliteHandle::Mode::kWrite};
};

// A record means "heard" when the relay had taken the message for its object; the other records
// that carry an account (reports, the poll request, refused DC-09 messages) do not.
TEST_F(SupervisionHistoryTest, AnAccountIsHeardInTheRecordsOfAMessageTakenForItsObjectOnly) {
  struct Case {
    const char* channel;
    const char* outcome;
    bool heard;
  };
  const Case cases[] = {
      {"network", "acknowledged", true},
      {"network", "poll-reply", true},
      {"network", "untranslated-acknowledged", true},
      {"network", "not-acknowledged", true},
      {"network", "conversion-error", true},
      {"network", "console-failure", true},
      {"network", "rejected", false},
      {"reserve", "acknowledged", true},
      {"reserve", "untranslated-acknowledged", true},
      {"reserve", "not-acknowledged", true},
      {"reserve", "conversion-error", true},
      {"reserve", "console-failure", true},
      {"reserve", "rejected", false},
      {"dc09", "acknowledged", true},
      {"dc09", "duplicate-acknowledged", true},
      {"dc09", "not-acknowledged", true},
      {"dc09", "rejected", false},
      {"dc09", "refused", false},
      {"dc09", "not-understood", false},
      {"supervision", "acknowledged", false},
      {"link-test", "acknowledged", false},
      {"operator", "poll-armed", false},
      {"operator", "poll-consumed", false},
  };
  std::vector<std::string> accounts;
  for (const Case& each : cases) {
    const std::string account = std::to_string(1000 + accounts.size());
    Put(each.channel, each.outcome, account, kStart + static_cast<std::int64_t>(accounts.size()));
    accounts.push_back(account);
  }
  const auto histories = Read(accounts);
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].channel) + " " + cases[i].outcome);
    const auto found = histories.find(accounts[i]);
    const bool heard = found != histories.end() && found->second.heard_us.has_value();
    EXPECT_EQ(heard, cases[i].heard);
  }
}

// The names of the relays that exist today are the journal's own: a slip in the table would make
// a whole channel unheard.
TEST_F(SupervisionHistoryTest, TheHeardKindsAreNamesTheJournalWrites) {
  for (const HeardRecordKind& kind : kHeardRecords) {
    SCOPED_TRACE(std::string(kind.channel) + " " + std::string(kind.outcome));
    EXPECT_TRUE(ParseChannel(kind.channel).has_value());
    EXPECT_TRUE(ParseOutcome(kind.outcome).has_value());
  }
}

TEST_F(SupervisionHistoryTest, FindsEachAccountsNewestHearingAndLastReport) {
  Put("network", "acknowledged", "0001", kStart + 100 * kSecond);
  Put("reserve", "acknowledged", "0001", kStart + 200 * kSecond);
  Report("0001", kStart + 250 * kSecond, "fault", true);
  Put("network", "rejected", "0001", kStart + 300 * kSecond);
  Put("network", "acknowledged", "0001", kStart + 150 * kSecond);  // written late, older
  Report("0002", kStart + 50 * kSecond, "fault", true);            // never heard
  Put("network", "acknowledged", "0003", kStart + 390 * kSecond);
  Report("0003", kStart + 380 * kSecond, "fault", true);
  Report("0003", kStart + 400 * kSecond, "restore", false);
  Put("network", "acknowledged", "0004", kStart);  // not asked for

  const auto histories = Read({"0001", "0002", "0003", "0005", "0001"});
  ASSERT_EQ(histories.size(), 3u);
  const AccountHistory& first = histories.at("0001");
  EXPECT_EQ(first.heard_us, kStart + 200 * kSecond);
  ASSERT_TRUE(first.report);
  EXPECT_EQ(first.report->time_us, kStart + 250 * kSecond);
  EXPECT_EQ(first.report->detail, "fault");
  EXPECT_TRUE(first.report->acknowledged);

  const AccountHistory& unheard = histories.at("0002");
  EXPECT_FALSE(unheard.heard_us);
  ASSERT_TRUE(unheard.report);
  EXPECT_EQ(unheard.report->time_us, kStart + 50 * kSecond);

  const AccountHistory& retried = histories.at("0003");
  EXPECT_EQ(retried.heard_us, kStart + 390 * kSecond);
  ASSERT_TRUE(retried.report);
  EXPECT_EQ(retried.report->detail, "restore");
  EXPECT_FALSE(retried.report->acknowledged);
}

// A fault acknowledged long ago still stands when its object has been heard only within the
// answer time since (the gateway stopped before its restore went out), also behind the days of
// silence before that; it no longer stands behind a hearing that came earlier still, for a
// restore would have answered it then.
TEST_F(SupervisionHistoryTest, AReportStandsBackToTheHearingBeforeTheAnswerTime) {
  for (const char* account : {"0001", "0002", "0003"}) {
    Put("network", "acknowledged", account, kStart);
    Report(account, kStart + 3 * kHour, "fault", true);
    Put("network", "rejected", account, kStart + 4 * kHour);
  }
  // Heard in a burst two days later, then the stop.
  for (const std::int64_t at : {0 * kSecond, 1 * kSecond, 30 * kSecond}) {
    Put("network", "acknowledged", "0001", kStart + 2 * kDay + at);
  }
  // Heard a day later and again the next day, with no report between.
  Put("network", "acknowledged", "0002", kStart + 1 * kDay);
  Put("network", "acknowledged", "0002", kStart + 2 * kDay);
  // The same, with its restore tried (and not acknowledged) after the first hearing.
  Put("network", "acknowledged", "0003", kStart + 1 * kDay);
  Report("0003", kStart + 1 * kDay + kSecond, "restore", false);
  Put("network", "acknowledged", "0003", kStart + 2 * kDay);

  const auto histories = Read({"0001", "0002", "0003"});
  ASSERT_TRUE(histories.at("0001").report);
  EXPECT_EQ(histories.at("0001").report->time_us, kStart + 3 * kHour);
  EXPECT_EQ(histories.at("0001").heard_us, kStart + 2 * kDay + 30 * kSecond);
  EXPECT_FALSE(histories.at("0002").report);
  EXPECT_EQ(histories.at("0002").heard_us, kStart + 2 * kDay);
  ASSERT_TRUE(histories.at("0003").report);
  EXPECT_EQ(histories.at("0003").report->detail, "restore");
}

TEST_F(SupervisionHistoryTest, SearchesTheAccountIndexAndScansNoTable) {
  for (int i = 0; i < 50; ++i) Put("network", "acknowledged", std::to_string(1000 + i), kStart + i);
  db_.Execute("ANALYZE");
  const std::string plan = SupervisionHistoryPlan(path_);
  // The three searches of an account (its newest hearing, the hearing before the answer time,
  // its last report) and the report itself by its id.
  int searches = 0;
  std::istringstream lines(plan);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("SEARCH e USING INDEX events_by_account (account=?")) ++searches;
    // Scans only of the accounts asked for and of the list of heard kinds.
    EXPECT_FALSE(line.starts_with("SCAN e") || line.starts_with("SCAN r") ||
                 (line.find("events") != std::string::npos && !line.starts_with("SEARCH")))
        << line << "\n"
        << plan;
  }
  EXPECT_EQ(searches, 3) << plan;
  EXPECT_NE(plan.find("SEARCH r USING INTEGER PRIMARY KEY"), std::string::npos) << plan;
}

TEST_F(SupervisionHistoryTest, AJournalThatCannotBeReadSaysWhichAndWhy) {
  const std::string missing = (folder_ / "none" / "journal.sqlite").string();
  try {
    ReadSupervisionHistory(missing, {"0001"}, kHour);
    FAIL() << "read a journal that is not there";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find(missing), std::string::npos) << failure.what();
  }
}

}  // namespace
}  // namespace gateway
