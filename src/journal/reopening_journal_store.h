// A journal store opened when it is first needed, and again at each write after opening failed:
// a journal whose folder is missing, full or read-only when the gateway starts begins keeping
// records as soon as it can, without a restart.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "journal/journal_store.h"

namespace gateway {

class ReopeningJournalStore : public JournalStore {
 public:
  // `open` makes the store, or throws why it cannot.
  using Opener = std::function<std::unique_ptr<JournalStore>()>;
  explicit ReopeningJournalStore(Opener open);

  // Each opens the store first if it is not open yet, and throws what opening threw.
  void Write(const std::vector<EventRecord>& records) override;
  std::int64_t Prune(std::int64_t time_us) override;

  // Opens the store now if it can, quietly; whether it is open. The same thread as the writes.
  bool TryOpen();
  // From any thread.
  bool IsOpen() const { return open_.load(); }

 private:
  JournalStore& Opened();

  Opener opener_;
  std::unique_ptr<JournalStore> store_;
  std::atomic<bool> open_{false};
};

}  // namespace gateway
