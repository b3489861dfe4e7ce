/*
 * Delays making the real store until a write or prune needs it, and tries again on each later call
 * while making it keeps failing.
 */
#include "journal/reopening_journal_store.h"

#include <exception>
#include <utility>

namespace gateway {

ReopeningJournalStore::ReopeningJournalStore(Opener open) : opener_(std::move(open)) {}

void ReopeningJournalStore::Write(const std::vector<EventRecord>& records) {
  Opened().Write(records);
}

std::int64_t ReopeningJournalStore::Prune(std::int64_t time_us) { return Opened().Prune(time_us); }

bool ReopeningJournalStore::TryOpen() {
  try {
    // Anything opening throws is dropped here; the result comes from IsOpen.
    Opened();
  } catch (const std::exception&) {
  }
  return IsOpen();
}

JournalStore& ReopeningJournalStore::Opened() {
  // If the opener throws, store_ stays empty and open_ stays false, so the next call tries again.
  if (!store_) {
    store_ = opener_();
    // Set only after store_ holds the new store, so a true IsOpen means there is a store to use.
    open_ = true;
  }
  return *store_;
}

}  // namespace gateway
