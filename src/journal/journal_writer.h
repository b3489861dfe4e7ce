// The journal off the relays' path: records go into a bounded queue and return at once; one
// writer thread keeps them in batches, at most `batch_every` apart. A full queue or a failing
// store loses records but holds up nothing: the writer counts what it could not keep and
// records that count once it can write again, tells of a failure once (a failing store, or a
// queue that filled), and says whether it is failing now. Records older than the kept days are
// dropped at start and once a day.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_sink.h"
#include "journal/journal_store.h"

namespace gateway {

struct JournalWriterOptions {
  std::size_t capacity = 100000;  // records waiting at most
  std::chrono::milliseconds batch_every{200};
  int keep_days = 90;  // 0: keep everything
  std::chrono::milliseconds prune_every = std::chrono::hours(24);
  // Told when records start being lost, and again when the cause changes (the store fails, the
  // queue is full), and once when a batch is kept whole again; runs on the writer's thread.
  std::function<void(const std::string& text)> on_change;
};

class JournalWriter : public JournalSink {
 public:
  JournalWriter(JournalStore& store, JournalWriterOptions options);
  // Writes what is waiting, then stops.
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void Record(EventRecord record) override;

  // Waits until every record taken so far has been written or lost; false after `limit`.
  bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whether records are being lost: from the first lost (a failed write, a full queue) until a
  // batch is kept whole with none lost meanwhile.
  bool Failing() const { return failing_.load(); }
  // Records lost so far, for a full queue or a failed write.
  std::uint64_t Lost() const { return lost_total_.load(); }

 private:
  void Run(std::stop_token stop);
  // Which trouble the last batch had, if any.
  enum class Trouble { kNone, kStoreFails, kQueueFull };

  void WriteBatch(std::vector<EventRecord>& batch, bool queue_overflowed);
  void Tell(Trouble trouble, const std::string& failure);
  void PruneIfDue();

  JournalStore& store_;
  const JournalWriterOptions options_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<EventRecord> queue_;
  std::uint64_t taken_ = 0;            // records taken into the queue
  std::uint64_t settled_ = 0;          // records written or lost
  std::uint64_t lost_unreported_ = 0;  // lost records whose count is not yet written
  std::uint64_t lost_in_batch_ = 0;    // the count carried by the batch being written
  bool queue_overflowed_ = false;      // since the last batch was taken
  Trouble trouble_ = Trouble::kNone;   // the writer thread's own
  std::atomic<std::uint64_t> lost_total_{0};
  std::atomic<bool> failing_{false};
  std::chrono::steady_clock::time_point next_prune_{};
  std::jthread thread_;
};

}  // namespace gateway
