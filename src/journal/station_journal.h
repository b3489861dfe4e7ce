// The journal as the gateway keeps it: the SQLite file at a path, written by the writer thread.
// A journal that cannot be opened keeps nothing, says so once, and counts as failing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "journal/journal_sink.h"
#include "journal/journal_writer.h"
#include "journal/sqlite_journal_store.h"

namespace gateway {

class StationJournal : public JournalSink {
 public:
  // Opens (or makes) the journal at `path`, keeping records `keep_days` days (0: for ever).
  // `on_change` hears, once each, that the journal cannot be opened or write, and that it
  // writes again; it may run on the writer's thread.
  StationJournal(std::string path, int keep_days,
                 std::function<void(const std::string&)> on_change);
  ~StationJournal() override;

  void Record(EventRecord record) override;
  // "ok", or "failing" while it cannot keep records.
  std::string Health() const;
  const std::string& Path() const { return path_; }
  // Waits until what was recorded so far is written (or lost).
  bool Flush();

 private:
  std::string path_;
  std::unique_ptr<SqliteJournalStore> store_;
  std::unique_ptr<JournalWriter> writer_;
};

}  // namespace gateway
