// How zorvan-journal shows records: an aligned table for people, JSON lines and CSV for other
// programs, statistics per hour; and how it reads the times it is given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal_reader.h"

namespace gateway {

// Local time with milliseconds: "2026-12-12 02:14:05.123".
std::string LocalTimeText(std::int64_t time_us);
// ISO 8601 local time with milliseconds and the offset: "2026-12-12T02:14:05.123+02:00".
std::string IsoTime(std::int64_t time_us);

// A time given on the command line, local: "2026-12-12", "2026-12-12 02:14",
// "2026-12-12T02:14:05"; or back from `now_us`: "-30m", "-2h", "-7d". Nothing when it is none.
std::optional<std::int64_t> ParseTime(std::string_view text, std::int64_t now_us);

// The table: a header line, then one line per record, columns aligned.
std::string TableHeader();
std::string TableRow(const StoredRecord& stored);

// One JSON object per record on one line: time, channel, peer, connection, received, account,
// code, frame, reply, outcome, latency_ms, detail.
std::string JsonLine(const StoredRecord& stored);
// The same fields as comma-separated values, quoted where needed.
std::string CsvHeader();
std::string CsvLine(const StoredRecord& stored);

// Per local hour, earliest first: the records by outcome; the communicators' messages (buffers
// and reserve reads with bytes in them), the share of them acknowledged (0x06 or the poll reply)
// and the median and 99th percentile of their latency.
class HourlyStats {
 public:
  void Add(const EventRecord& record);
  std::string Table() const;

 private:
  struct Hour {
    std::vector<std::pair<std::string, int>> outcomes;  // in the order first seen
    int messages = 0;
    int acknowledged = 0;
    std::vector<double> latencies_ms;
  };
  std::map<std::int64_t, Hour> hours_;  // by the hour's start
};

}  // namespace gateway
