// The journal as the gateway keeps it: the SQLite file at a path, written by the writer thread.
// A journal that cannot be opened loses and counts what comes, says so once, counts as failing,
// and is tried again with each batch until it opens.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "journal/journal_sink.h"
#include "journal/journal_writer.h"
#include "journal/reopening_journal_store.h"

namespace gateway {

class StationJournal : public JournalSink {
 public:
  // Opens (or makes) the journal at `path`, keeping records `keep_days` days (0: for ever).
  // `on_change` hears, once each, that the journal cannot write (nor be opened) or that its
  // queue is full, and that it keeps every record again; it runs on the writer's thread.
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
  ReopeningJournalStore store_;
  std::unique_ptr<JournalWriter> writer_;
};

}  // namespace gateway
