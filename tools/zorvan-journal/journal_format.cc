/*
 * Turns journal records into text: local times through localtime_r and strftime, an aligned table
 * whose widths count UTF-8 characters, JSON lines, and CSV with guarded, quoted fields.
 * HourlyStats keeps a map keyed by the start of each local hour in microseconds, filled record by
 * record and rendered earliest first. ParseTime reads the command line's times, either relative to
 * now or a local date and time resolved by mktime. The account and code are escaped in every
 * format, and the received bytes in JSON and CSV.
 */
#include "zorvan-journal/journal_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "frames/bytes.h"
#include "zorvan-journal/contact_id_names.h"

namespace gateway {
namespace {

constexpr std::int64_t kSecondUs = 1000000;
constexpr std::int64_t kHourUs = 3600 * kSecondUs;

// Only whole seconds go to localtime_r; callers add the microseconds back themselves.
std::tm LocalOf(std::int64_t time_us) {
  const std::time_t seconds = static_cast<std::time_t>(time_us / kSecondUs);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

std::string Formatted(std::int64_t time_us, const char* layout, bool with_offset) {
  const std::tm local = LocalOf(time_us);
  char text[64];
  // These layouts give 19 characters with a four-digit year, which leaves room in the 64 for
  // ".123" and "+02:00".
  std::size_t length = std::strftime(text, sizeof text, layout, &local);
  // The milliseconds come from the part below one second: 1,234,567 µs leaves 234,567, which
  // divides down to ".234".
  length += std::snprintf(text + length, sizeof text - length, ".%03d",
                          static_cast<int>((time_us % kSecondUs) / 1000));
  if (with_offset) {
    // tm_gmtoff is in seconds east of UTC; in minutes 7200 becomes 120, printed "+02:00", and
    // -16200 becomes -270, printed "-04:30".
    const long offset = local.tm_gmtoff / 60;
    length += std::snprintf(text + length, sizeof text - length, "%c%02ld:%02ld",
                            offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  }
  return std::string(text, length);
}

// These outcomes count a communicator message as acknowledged in HourlyStats.
bool IsAcknowledged(Outcome outcome) {
  return outcome == Outcome::kAcknowledged || outcome == Outcome::kPollReply ||
         outcome == Outcome::kUntranslatedAcknowledged ||
         outcome == Outcome::kDuplicateAcknowledged;
}

// A buffer or read with bytes in it: the empty read of a connection that its communicator
// closed is no message.
bool IsCommunicatorMessage(const EventRecord& record) {
  return (record.channel == Channel::kNetwork || record.channel == Channel::kReserve ||
          record.channel == Channel::kDc09) &&
         !record.received.empty();
}

std::string Latency(const EventRecord& record) {
  // With no latency the table and CSV show an empty cell, and JsonLine writes null instead.
  if (!record.latency_ms) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", *record.latency_ms);
  return text;
}

// The account and the code are a communicator's bytes, as it sent them: shown escaped like the
// buffer, so that none of them reaches a terminal or a JSON reader as a control or a broken
// character.
std::string Shown(const std::string& bytes) { return EscapeForDisplay(bytes); }

std::string CodeAndMeaning(const EventRecord& record) {
  // A record without a code shows its detail in the code column.
  if (record.code.empty()) return record.detail;
  const std::string meaning = ContactIdMeaning(record.code);
  // A known code is followed by its meaning, as in "E130 burglary"; an unknown one shows only its
  // escaped bytes.
  return meaning.empty() ? Shown(record.code) : Shown(record.code) + " " + meaning;
}

// Characters, not bytes: details and names may be Cyrillic (two bytes each in UTF-8).
std::size_t CharacterCount(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Every byte except a UTF-8 continuation byte (10xxxxxx) counts, so a two-byte Cyrillic letter
    // counts once.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// `text` filled out to `width` characters; a longer one keeps a space before the next column.
std::string Padded(std::string text, std::size_t width) {
  const std::size_t characters = CharacterCount(text);
  // "peer" padded to 22 gets 18 spaces; a 25-character text gets one space, so a row shifts but
  // its columns never run together.
  text.append(characters < width ? width - characters : 1, ' ');
  return text;
}

std::string CsvField(std::string text) {
  // A spreadsheet takes a cell that begins so for a formula: a communicator's bytes never are.
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos) {
    text.insert(0, 1, '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside a field is doubled, so a"b is written as "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// The nearest-rank quantile: the smallest value with at least the share q of all at or below it.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 5 values, q 0.5 gives ceil(2.5) = 3, the third smallest, and q 0.99 gives ceil(4.95) = 5,
  // the largest. The clamp turns rank 0 (q 0) into 1.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

}  // namespace

std::string LocalTimeText(std::int64_t time_us) {
  return Formatted(time_us, "%Y-%m-%d %H:%M:%S", false);
}

std::string IsoTime(std::int64_t time_us) { return Formatted(time_us, "%Y-%m-%dT%H:%M:%S", true); }

std::optional<std::int64_t> ParseTime(std::string_view text, std::int64_t now_us) {
  // The relative form is '-', a digit, more digits and a unit letter; "-5" is shorter than three
  // characters and falls through to the date parse, which refuses it.
  if (text.size() >= 3 && text.front() == '-' &&
      std::isdigit(static_cast<unsigned char>(text[1]))) {
    // At most six digits: the product below stays far inside 64 bits.
    const std::string_view amount = text.substr(1, text.size() - 2);
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), count);
    // from_chars must use every character, so "-3xm" is refused, and so is a count of more than
    // six digits.
    if (error != std::errc() || end != amount.data() + amount.size() || amount.size() > 6) {
      return std::nullopt;
    }
    switch (text.back()) {
      case 'm':
        // "-30m" gives now_us minus 30 × 60 × 1,000,000 = 1,800,000,000 µs.
        return now_us - count * 60 * kSecondUs;
      case 'h':
        return now_us - count * kHourUs;
      case 'd':
        return now_us - count * 24 * kHourUs;
      default:
        return std::nullopt;
    }
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = ' ';
  int consumed = 0;
  const std::string given(text);
  // Each %n records how far the input was matched after the date, the minutes and the seconds, so
  // consumed ends at the last complete stage. The %c separator counts as a field, so a date alone
  // gives 3, with hours and minutes 6, and with seconds 7.
  const int fields =
      std::sscanf(given.c_str(), "%4d-%2d-%2d%n%c%2d:%2d%n:%2d%n", &year, &month, &day, &consumed,
                  &separator, &hour, &minute, &consumed, &second, &consumed);
  const bool whole = consumed == static_cast<int>(given.size());
  // Anything after the last complete stage makes whole false, for example a trailing ":" after the
  // minutes. The separator only matters when a time follows the date.
  if (!whole || (fields != 3 && fields != 6 && fields != 7) ||
      (fields > 3 && separator != ' ' && separator != 'T')) {
    return std::nullopt;
  }
  const bool in_range = month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour >= 0 &&
                        hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
  if (!in_range) return std::nullopt;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // -1 lets mktime decide whether summer time applies at that local time.
  local.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&local);
  // mktime moves an out-of-range day into the next month, so a 31st of November comes back as the
  // 1st and is refused here.
  if (seconds == -1 || local.tm_mday != day) return std::nullopt;  // no 31st of November
  return static_cast<std::int64_t>(seconds) * kSecondUs;
}

std::string TableHeader() {
  // These widths match TableRow's, which keeps the header over its columns.
  return Padded("time", 24) + Padded("channel", 12) + Padded("peer", 22) + Padded("account", 8) +
         Padded("code", 40) + Padded("outcome", 26) + "latency_ms";
}

std::string TableRow(const StoredRecord& stored) {
  const EventRecord& record = stored.record;
  return Padded(LocalTimeText(record.time_us), 24) +
         Padded(std::string(ChannelName(record.channel)), 12) + Padded(record.peer, 22) +
         Padded(Shown(record.account), 8) + Padded(CodeAndMeaning(record), 40) +
         Padded(std::string(OutcomeName(record.outcome)), 26) + Latency(record);
}

std::string JsonLine(const StoredRecord& stored) {
  const EventRecord& record = stored.record;
  std::string json = "{\"time\":" + JsonString(IsoTime(record.time_us));
  json += ",\"channel\":" + JsonString(std::string(ChannelName(record.channel)));
  json += ",\"peer\":" + JsonString(record.peer);
  json += ",\"connection\":" + std::to_string(record.connection);
  json += ",\"received\":" + JsonString(EscapeForDisplay(TextOf(record.received)));
  json += ",\"account\":" + JsonString(Shown(record.account));
  json += ",\"code\":" + JsonString(Shown(record.code));
  json += ",\"frame\":" + JsonString(HexPairs(record.frame));
  json += ",\"reply\":" + JsonString(HexPairs(record.reply));
  json += ",\"outcome\":" + JsonString(std::string(OutcomeName(record.outcome)));
  // The latency is written as a bare JSON number, not a string.
  json += ",\"latency_ms\":" + (record.latency_ms ? Latency(record) : std::string("null"));
  json += ",\"detail\":" + JsonString(record.detail);
  return json + "}";
}

std::string CsvHeader() {
  return "time,channel,peer,connection,received,account,code,frame,reply,outcome,latency_ms,"
         "detail";
}

std::string CsvLine(const StoredRecord& stored) {
  const EventRecord& record = stored.record;
  // The order must stay the same as the names in CsvHeader.
  const std::string fields[] = {IsoTime(record.time_us),
                                std::string(ChannelName(record.channel)),
                                record.peer,
                                std::to_string(record.connection),
                                EscapeForDisplay(TextOf(record.received)),
                                Shown(record.account),
                                Shown(record.code),
                                HexPairs(record.frame),
                                HexPairs(record.reply),
                                std::string(OutcomeName(record.outcome)),
                                Latency(record),
                                record.detail};
  std::string line;
  // line is empty only before the first field, the time, which is never empty, so each later field
  // gets exactly one comma.
  for (const std::string& field : fields) line += (line.empty() ? "" : ",") + CsvField(field);
  return line;
}

void HourlyStats::Add(const EventRecord& record) {
  // The local hour: zones that are half an hour off UTC have their own.
  const std::tm local = LocalOf(record.time_us);
  // into_hour is the time since the local hour began: at 02:14:05.123 it is (14 × 60 + 5) ×
  // 1,000,000 + 123,000 = 845,123,000 µs. Subtracting it gives the hour's start, so in a zone 30
  // minutes off UTC the hour starts at :30 UTC.
  const std::int64_t into_hour =
      (local.tm_min * 60 + local.tm_sec) * kSecondUs + record.time_us % kSecondUs;
  Hour& hour = hours_[record.time_us - into_hour];
  const std::string outcome(OutcomeName(record.outcome));
  // Outcomes are searched in order and kept in the order they were first seen, which is the order
  // Table prints.
  const auto found = std::find_if(hour.outcomes.begin(), hour.outcomes.end(),
                                  [&](const auto& entry) { return entry.first == outcome; });
  if (found == hour.outcomes.end()) {
    hour.outcomes.emplace_back(outcome, 1);
  } else {
    ++found->second;
  }
  // Every record counts under its outcome, but only communicator messages count toward messages
  // and the acknowledged share.
  if (!IsCommunicatorMessage(record)) return;
  ++hour.messages;
  if (IsAcknowledged(record.outcome)) {
    ++hour.acknowledged;
    // The latency percentiles use only acknowledged messages that carry a latency.
    if (record.latency_ms) hour.latencies_ms.push_back(*record.latency_ms);
  }
}

std::string HourlyStats::Table() const {
  std::string table = Padded("hour", 20) + Padded("messages", 10) + Padded("acknowledged", 14) +
                      Padded("latency median", 16) + Padded("latency p99", 13) +
                      "records by outcome\n";
  for (const auto& [start_us, hour] : hours_) {
    char share[32] = "-";
    if (hour.messages > 0) {
      // For example, 3 of 4 acknowledged prints "75.0%"; an hour with no messages shows "-".
      std::snprintf(share, sizeof share, "%.1f%%", 100.0 * hour.acknowledged / hour.messages);
    }
    char median[32] = "-";
    char p99[32] = "-";
    if (!hour.latencies_ms.empty()) {
      std::snprintf(median, sizeof median, "%.1f ms", Quantile(hour.latencies_ms, 0.5));
      std::snprintf(p99, sizeof p99, "%.1f ms", Quantile(hour.latencies_ms, 0.99));
    }
    std::string outcomes;
    for (const auto& [outcome, count] : hour.outcomes) {
      outcomes += (outcomes.empty() ? "" : ", ") + outcome + " " + std::to_string(count);
    }
    // The first 16 characters keep the date and the hour's "HH:MM" and drop the seconds and
    // milliseconds.
    table += Padded(LocalTimeText(start_us).substr(0, 16), 20) +
             Padded(std::to_string(hour.messages), 10) + Padded(share, 14) + Padded(median, 16) +
             Padded(p99, 13) + outcomes + "\n";
  }
  return table;
}

}  // namespace gateway
