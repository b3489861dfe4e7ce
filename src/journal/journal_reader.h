// Reading the journal, also while the gateway writes it: the records that match a filter,
// oldest first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/event_record.h"
#include "journal/sqlite_handle.h"

namespace gateway {

struct JournalFilter {
  std::optional<std::string> account;
  std::optional<std::int64_t> since_us;  // from this time on
  std::optional<std::int64_t> until_us;  // before this time
  std::optional<Outcome> outcome;
  std::optional<Channel> channel;
  std::optional<std::int64_t> after_id;  // records written after this one
  std::optional<std::int64_t> up_to_id;  // records written up to this one
  std::optional<std::size_t> last;       // only the last this many
};

struct StoredRecord {
  std::int64_t id = 0;  // the order in which they were written
  EventRecord record;
};

class JournalReader {
 public:
  // Opens the journal at `path` to read. Throws std::runtime_error naming it and the reason.
  explicit JournalReader(const std::string& path);

  // Calls `each` for every record that matches, oldest first.
  void ForEach(const JournalFilter& filter, const std::function<void(const StoredRecord&)>& each);
  std::vector<StoredRecord> Query(const JournalFilter& filter);
  // The id of the newest record, 0 for an empty journal: what follows it is new.
  std::int64_t LastId();

 private:
  SqliteHandle db_;
};

}  // namespace gateway
