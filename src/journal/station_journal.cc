#include "journal/station_journal.h"

#include <stdexcept>
#include <utility>

namespace gateway {

StationJournal::StationJournal(std::string path, int keep_days,
                               std::function<void(const std::string&)> on_change)
    : path_(std::move(path)) {
  try {
    store_ = std::make_unique<SqliteJournalStore>(path_);
  } catch (const std::runtime_error& failure) {
    if (on_change) on_change(std::string("the journal cannot be opened: ") + failure.what());
    return;
  }
  JournalWriterOptions options;
  options.keep_days = keep_days;
  options.on_change = std::move(on_change);
  writer_ = std::make_unique<JournalWriter>(*store_, std::move(options));
}

StationJournal::~StationJournal() {
  writer_.reset();  // writes what waits, before the store closes
}

void StationJournal::Record(EventRecord record) {
  if (writer_) writer_->Record(std::move(record));
}

std::string StationJournal::Health() const {
  return writer_ && !writer_->Failing() ? "ok" : "failing";
}

bool StationJournal::Flush() { return writer_ && writer_->Flush(); }

}  // namespace gateway
