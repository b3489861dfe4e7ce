/*
 * Tests the journal's text formats: local and ISO times, time parsing, the aligned table, JSON and
 * CSV lines, and the hourly statistics. Each test first fixes the process's zone through InZone,
 * because every time shown or parsed depends on TZ. Burglary builds one fully filled acknowledged
 * record that the tests vary field by field, and kAlarmTime is its moment. The assertions pin
 * exact column positions, escapes and rounding, so a change to padding or escaping in the
 * formatter shows up here first.
 */
#include "zorvan-journal/journal_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace gateway {
namespace {

// Record times are in microseconds, so whole seconds are multiplied by this.
constexpr std::int64_t kSecond = 1'000'000;

// Runs the test in a zone given as a POSIX rule, so that no zone files are needed.
class InZone {
 public:
  // Keeps any TZ already set so that the destructor can put it back for the next test.
  explicit InZone(const char* rule) {
    if (const char* was = std::getenv("TZ")) previous_ = was;
    setenv("TZ", rule, 1);
    // tzset makes the C library reread TZ, without which localtime would keep the old zone.
    tzset();
  }
  ~InZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // If there was no TZ before, it is removed rather than left empty.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was unset at construction.
  std::optional<std::string> previous_;
};

// 2026-12-12 02:14:05.123456 UTC.
constexpr std::int64_t kAlarmTime = 1'797'041'645'123'456;

// A network report that was translated and acknowledged, with every field set, so that each format
// has something to show in each column.
EventRecord Burglary() {
  EventRecord record;
  record.time_us = kAlarmTime;
  record.channel = Channel::kNetwork;
  record.peer = "10.0.0.7:40112";
  record.connection = 12;
  record.received = BytesOf("5010 181234E13001005\x14");
  record.outcome = Outcome::kAcknowledged;
  record.account = "1234";
  record.code = "E130";
  record.frame = {0x1E, 0x06, 0x02};
  record.reply = {0x06, 0x06, 0x06, 0x06};
  // Two decimals, so that the one-decimal output (41.2) is checked.
  record.latency_ms = 41.25;
  return record;
}

TEST(JournalTimeTest, ShowsLocalTimeWithMillisecondsAndTheOffset) {
  const struct {
    const char* zone;
    const char* local;
    const char* iso;
  } cases[] = {
      {"UTC0", "2026-12-12 02:14:05.123", "2026-12-12T02:14:05.123+00:00"},
      {"EST5", "2026-12-11 21:14:05.123", "2026-12-11T21:14:05.123-05:00"},
      {"IST-5:30", "2026-12-12 07:44:05.123", "2026-12-12T07:44:05.123+05:30"},
  };
  // One InZone per case: each is restored before the next is set.
  for (const auto& each : cases) {
    InZone zone(each.zone);
    EXPECT_EQ(LocalTimeText(kAlarmTime), each.local) << each.zone;
    EXPECT_EQ(IsoTime(kAlarmTime), each.iso) << each.zone;
  }
}

// In EST5 local midnight of 2026-12-12 is 05:00 UTC, 1'797'051'600 s; 02:14 local adds 8040 s to
// that.
TEST(JournalTimeTest, ReadsLocalTimesAndTimesBackFromNow) {
  InZone zone("EST5");
  const std::int64_t now = kAlarmTime;
  const struct {
    const char* text;
    std::optional<std::int64_t> time;
  } cases[] = {
      {"2026-12-12", 1'797'051'600 * kSecond},
      {"2026-12-12 02:14", 1'797'059'640 * kSecond},
      {"2026-12-12T02:14:05", 1'797'059'645 * kSecond},
      {"-30m", now - 1800 * kSecond},
      {"-2h", now - 7200 * kSecond},
      {"-7d", now - 7 * 86400 * kSecond},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-12-12 02", std::nullopt},
      {"2026-12-12 ", std::nullopt},
      {"2026-12-12X02:14", std::nullopt},
      {"2026-12-12 02:14:05junk", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-11-31", std::nullopt},
      {"2026-12-12 24:00", std::nullopt},
      {"-5x", std::nullopt},
      {"-m", std::nullopt},
      {"--5m", std::nullopt},
      {"-99999999999999999999d", std::nullopt},  // no overflow, no exception
  };
  // "now" is passed in, so relative times like -30m are exact and the test does not depend on the
  // clock.
  for (const auto& each : cases) {
    EXPECT_EQ(ParseTime(each.text, now), each.time) << '"' << each.text << '"';
  }
}

// Each value must start at the same offset as its column's name in the header.
TEST(JournalFormatTest, TheTableLinesUpUnderItsHeaderAndNamesTheCode) {
  InZone zone("UTC0");
  const std::string header = TableHeader();
  // The pair's first member is the record's id.
  const std::string row = TableRow({1, Burglary()});
  for (const auto& [column, value] : {std::pair{"channel", "network"},
                                      {"peer", "10.0.0.7:40112"},
                                      {"account", "1234"},
                                      {"code", "E130 burglary"},
                                      {"outcome", "acknowledged"},
                                      {"latency_ms", "41.2"}}) {
    // latency 41.25 is shown with one decimal as 41.2.
    EXPECT_EQ(header.find(column), row.find(value)) << column << "\n" << header << "\n" << row;
  }
  // The row starts with the local time to the millisecond.
  EXPECT_EQ(row.rfind("2026-12-12 02:14:05.123", 0), 0u);

  EventRecord event;  // no code: the event's detail takes its place
  event.time_us = kAlarmTime;
  event.outcome = Outcome::kDisconnect;
  event.detail = "by the operator";
  const std::string event_row = TableRow({2, event});
  // The detail is shown where the code would be.
  EXPECT_EQ(event_row.find("by the operator"), header.find("code")) << event_row;

  // Columns count characters: a Cyrillic detail lines up, and one too long still ends in a space.
  event.outcome = Outcome::kConnectFailed;
  event.detail = "Порт занят";  // 10 characters in 19 bytes
  const std::string cyrillic = TableRow({3, event});
  // The detail takes 19 bytes but 10 characters, so padding by characters puts the outcome 9 bytes
  // past the header's "outcome".
  EXPECT_EQ(cyrillic.find("connect-failed"), header.find("outcome") + 9) << cyrillic;
  event.detail = std::string(45, 'x');
  // 45 characters overflow the column, yet a space still separates them from the outcome.
  EXPECT_NE(TableRow({4, event}).find(event.detail + " connect-failed"), std::string::npos);
}

TEST(JournalFormatTest, JsonAndCsvCarryEveryFieldWithTheBytesEscaped) {
  InZone zone("UTC0");
  EventRecord record = Burglary();
  record.received.push_back('"');  // shown as \" so that \xNN stays unambiguous
  record.detail = "a, \"quoted\" detail";
  // In JSON the \x14 escape gets its backslash escaped again, and the quote byte becomes \" with
  // that backslash escaped as well.
  EXPECT_EQ(JsonLine({1, record}),
            R"({"time":"2026-12-12T02:14:05.123+00:00","channel":"network",)"
            R"("peer":"10.0.0.7:40112","connection":12,"received":"5010 181234E13001005\\x14\\\"",)"
            R"("account":"1234","code":"E130","frame":"1E 06 02","reply":"06 06 06 06",)"
            R"("outcome":"acknowledged","latency_ms":41.2,"detail":"a, \"quoted\" detail"})");
  EXPECT_EQ(CsvHeader(),
            "time,channel,peer,connection,received,account,code,frame,reply,outcome,latency_ms,"
            "detail");
  // The CSV field holding a quote or comma is wrapped in quotes, with inner quotes doubled.
  EXPECT_EQ(CsvLine({1, record}),
            R"(2026-12-12T02:14:05.123+00:00,network,10.0.0.7:40112,12,)"
            R"("5010 181234E13001005\x14\""",1234,E130,1E 06 02,06 06 06 06,acknowledged,41.2,)"
            R"("a, ""quoted"" detail")");

  // A record with no reply and no latency: the bytes 00 and FF become \x00 and \xFF, and the
  // latency is JSON null.
  EventRecord unanswered;
  unanswered.time_us = kAlarmTime;
  unanswered.channel = Channel::kReserve;
  unanswered.outcome = Outcome::kRejected;
  unanswered.received = {0x00, 0xFF};
  const std::string json = JsonLine({2, unanswered});
  EXPECT_NE(json.find(R"("received":"\\x00\\xFF")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("latency_ms":null)"), std::string::npos) << json;
}

// Anyone who reaches the port chooses the account's and the code's bytes: none of them may move a
// terminal's cursor, break a row or a JSON line, or start a spreadsheet formula.
TEST(JournalFormatTest, ACommunicatorsBytesAreShownEscapedInEveryFormat) {
  // Each format is checked for printable ASCII only, byte by byte.
  InZone zone("UTC0");
  EventRecord hostile = Burglary();
  // A leading "=" and escape, CR, LF and FF bytes in the received buffer.
  hostile.received = BytesOf("=010 18\x1b[2J\xFF\r\n01005\x14");
  hostile.account = "\x1b[2J";
  hostile.code = "\xFF\r\n0";
  hostile.outcome = Outcome::kConversionError;
  const std::string row = TableRow({1, hostile});
  const std::string json = JsonLine({1, hostile});
  const std::string csv = CsvLine({1, hostile});
  for (const std::string& shown : {row, json, csv}) {
    for (const char c : shown) {
      const auto byte = static_cast<unsigned char>(c);
      EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int{byte} << " in " << shown;
    }
  }
  EXPECT_NE(row.find(" \\x1B[2J \\xFF\\x0D\\x0A0 "), std::string::npos) << row;
  EXPECT_NE(json.find(R"("account":"\\x1B[2J","code":"\\xFF\\x0D\\x0A0")"), std::string::npos)
      << json;
  // In CSV the received field starting with "=" gets a leading apostrophe, so a spreadsheet shows
  // it as text.
  EXPECT_NE(csv.find(R"(,'=010 18\x1B[2J\xFF\x0D\x0A01005\x14,\x1B[2J,\xFF\x0D\x0A0,)"),
            std::string::npos)
      << csv;
}

TEST(JournalFormatTest, StatisticsPerLocalHour) {
  InZone zone("IST-5:30");  // local hours start at half past the UTC hour
  // 01:30 UTC, which is 07:00 in IST-5:30.
  const std::int64_t hour_start = 1'797'039'000 * kSecond;  // 2026-12-12 07:00 local
  HourlyStats stats;
  // 100 acknowledged messages with latencies 1 to 100 ms.
  for (int i = 1; i <= 100; ++i) {
    EventRecord record = Burglary();
    record.time_us = hour_start + i * kSecond;
    record.latency_ms = i;
    stats.Add(record);
  }
  EventRecord refused = Burglary();
  refused.time_us = hour_start + 200 * kSecond;
  refused.outcome = Outcome::kNotAcknowledged;
  refused.latency_ms = 5000;  // not part of the acknowledged latency
  stats.Add(refused);
  EventRecord closed = Burglary();  // the empty read of a closed connection: no message
  closed.time_us = hour_start + 250 * kSecond;
  closed.received.clear();
  closed.outcome = Outcome::kRejected;
  stats.Add(closed);
  EventRecord link_test;  // counted by outcome, not as a message
  link_test.time_us = hour_start + 300 * kSecond;
  link_test.channel = Channel::kLinkTest;
  link_test.outcome = Outcome::kAcknowledged;
  stats.Add(link_test);
  const std::string table = stats.Table();
  // Hours are labelled by their local start.
  EXPECT_NE(table.find("2026-12-12 07:00"), std::string::npos) << table;
  // 101 messages (100 plus the refused one; the empty read and the link test are not counted), 100
  // of 101 acknowledged is 99.0%, the latencies come only from the 100 acknowledged ones, and the
  // outcomes count all 103 records, the link test among the 101 acknowledged.
  EXPECT_NE(table.find("101       99.0%         50.0 ms         99.0 ms      "
                       "acknowledged 101, not-acknowledged 1, rejected 1"),
            std::string::npos)
      << table;

  // Hours in time order, whatever the order of the records.
  EventRecord later = Burglary();
  // One second apart, but on either side of the local 08:00 boundary.
  later.time_us = hour_start + 3600 * kSecond;
  later.outcome = Outcome::kPollReply;
  EventRecord earlier = Burglary();
  earlier.time_us = hour_start + 3599 * kSecond;
  HourlyStats reordered;
  reordered.Add(later);
  reordered.Add(earlier);
  const std::string both = reordered.Table();
  // The later record was added first, yet its hour is listed second.
  EXPECT_LT(both.find("2026-12-12 07:00"), both.find("2026-12-12 08:00")) << both;
  EXPECT_NE(both.find("poll-reply 1"), std::string::npos) << both;
}

}  // namespace
}  // namespace gateway
