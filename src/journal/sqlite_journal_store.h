// The journal's records in an SQLite file, written by the journal's writer thread.
#pragma once

#include <memory>
#include <string>

#include "journal/journal_store.h"
#include "journal/sqlite_handle.h"

namespace gateway {

class SqliteJournalStore : public JournalStore {
 public:
  // Opens (or makes) the journal at `path`. Throws std::runtime_error naming it and the reason.
  explicit SqliteJournalStore(const std::string& path);
  ~SqliteJournalStore() override;

  // All the records in one transaction.
  void Write(const std::vector<EventRecord>& records) override;
  std::int64_t Prune(std::int64_t time_us) override;

 private:
  SqliteHandle db_;
  std::unique_ptr<SqliteStatement> insert_;
};

}  // namespace gateway
