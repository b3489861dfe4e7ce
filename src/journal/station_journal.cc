#include "journal/station_journal.h"

#include <utility>

#include "journal/sqlite_journal_store.h"

namespace gateway {

StationJournal::StationJournal(std::string path, int keep_days,
                               std::function<void(const std::string&)> on_change)
    : path_(std::move(path)),
      store_([path = path_] { return std::make_unique<SqliteJournalStore>(path); }) {
  // Opened here when it can be, so that it counts as healthy from the start; when it cannot,
  // the writer's first batch fails on it and says why.
  store_.TryOpen();
  JournalWriterOptions options;
  options.keep_days = keep_days;
  options.on_change = std::move(on_change);
  writer_ = std::make_unique<JournalWriter>(store_, std::move(options));
}

StationJournal::~StationJournal() {
  writer_.reset();  // writes what waits, before the store closes
}

void StationJournal::Record(EventRecord record) { writer_->Record(std::move(record)); }

std::string StationJournal::Health() const {
  return store_.IsOpen() && !writer_->Failing() ? "ok" : "failing";
}

bool StationJournal::Flush() { return writer_->Flush(); }

}  // namespace gateway
