// The supervised objects: one record for every ':' line of the object list, parsed once at load,
// with the silence each object has kept and whether its fault was reported.
//
// A line's fields by character position (1-based): 2-5 the object number, 18-20 the limit in
// upper-case hexadecimal minutes.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "frames/translate_event.h"

namespace gateway {

// The highest minute count: three hexadecimal digits.
inline constexpr int kMaxMinutes = 0xFFF;

struct ObjectRecord {
  // Positions 2-5 of the list line, as single bytes of the station's code page (windows-1251;
  // '?' for a character it has not): matched character for character with a message's account.
  std::string account;
  // The account read as a decimal number; none when it is not one: such a record takes no part
  // in supervision.
  std::optional<int> object_number;
  // Positions 18-20 as written, and read as three upper-case hexadecimal digits; a limit that
  // does not read so is never reached.
  std::string limit_text;
  std::optional<int> limit;
  // Minutes of silence counted so far, 0 to kMaxMinutes.
  int minutes = 0;
  // Seconds of silence the object already had when the gateway's minute began, 0 to 59: its
  // minutes move that much before the gateway's. 0 once heard; a restart that takes its silence
  // from the journal sets it, so that its minutes fall where they fell before the stop.
  int minute_phase = 0;
  // A fault frame was sent and the console acknowledged it.
  bool fault_reported = false;
  // A message came since the last fault frame went out: what a restore waits for.
  bool heard_since_fault = false;

  friend bool operator==(const ObjectRecord&, const ObjectRecord&) = default;
};

// The counter after one tick's turn: one more when `second_counter` is 59 or more, otherwise as
// it was. Past kMaxMinutes it goes on from 0x100, as its three digits "FFF" + 1 = "1000" cut to
// "100" did.
int AdvanceMinutes(int minutes, int second_counter);

// What the table knows of one account's supervision.
struct AccountSupervision {
  // The smallest limit among the account's records that take part; none when none does.
  std::optional<int> limit;
  // One of its records has counted its limit: the account has been silent that long.
  bool overdue = false;
};

// Guards itself: a reset and a record update never interleave.
class ObjectTable : public CounterReset {
 public:
  // Replaces the table with the records of an object list text in UTF-8: one record for every
  // line that starts with ':', in order; lines end at CR LF, LF or CR, positions count
  // characters, and a ':' line shorter than 20 characters is padded with blanks.
  void Load(std::string_view list_text);

  // Every record whose account is `account` character for character: silence 0 (in step with the
  // gateway's minute), heard. Fault states stay. An account that is not 4 characters matches
  // nothing.
  void ResetCounter(std::string_view account) override;

  // The supervision of the records whose account is `account`, character for character.
  AccountSupervision SupervisionOf(std::string_view account) const;

  // The number of records.
  std::size_t RecordCount() const;
  // A copy of record `index`; throws std::out_of_range past the last record.
  ObjectRecord Record(std::size_t index) const;
  // Applies `update` to record `index` under the table's lock; its account, number and limit
  // stay as loaded. Throws std::out_of_range past the last record.
  void UpdateRecord(std::size_t index, const std::function<void(ObjectRecord&)>& update);

 private:
  mutable std::mutex mutex_;
  std::vector<ObjectRecord> records_;
  // The records of each account, so that a message finds its objects without a walk.
  std::unordered_map<std::string, std::vector<std::size_t>> by_account_;
};

enum class ObjectListLoad { kLoaded, kMissing };

inline constexpr char kObjectListFileName[] = "Zorvan_Server.txt";

// Reads "Zorvan_Server.txt" from the working folder: UTF-8 when it is valid UTF-8, else
// windows-1251. On kLoaded `file_text` holds the file's text in UTF-8 and `table` its records;
// kMissing leaves both alone. A file that exists but cannot be read throws std::runtime_error
// with its whole path and the reason.
ObjectListLoad LoadObjectList(ObjectTable& table, std::string& file_text);

}  // namespace gateway
