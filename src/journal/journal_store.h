// Where the journal's records are kept: the SQLite file in the program, something slower or
// broken in the tests of the writer.
#pragma once

#include <cstdint>
#include <vector>

#include "journal/event_record.h"

namespace gateway {

class JournalStore {
 public:
  virtual ~JournalStore() = default;
  // Keeps `records`, all of them or none; throws std::runtime_error with the reason on failure.
  virtual void Write(const std::vector<EventRecord>& records) = 0;
  // Drops the records older than `time_us`; returns how many. Throws std::runtime_error.
  virtual std::int64_t Prune(std::int64_t time_us) = 0;
};

}  // namespace gateway
