#include "journal/journal_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace gateway {

JournalWriter::JournalWriter(JournalStore& store, JournalWriterOptions options)
    : store_(store), options_(std::move(options)) {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

JournalWriter::~JournalWriter() {
  thread_.request_stop();
  changed_.notify_all();
  thread_.join();
}

void JournalWriter::Record(EventRecord record) {
  {
    std::lock_guard lock(mutex_);
    ++taken_;
    if (queue_.size() >= options_.capacity) {
      // Never wait for the disk: the record is counted and recorded as lost.
      ++lost_unreported_;
      ++lost_total_;
      ++settled_;
      queue_overflowed_ = true;
      failing_ = true;  // at once: the writer may be stuck in a write for a long while
      return;
    }
    queue_.push_back(std::move(record));
  }
}

bool JournalWriter::Flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const std::uint64_t target = taken_;
  changed_.notify_all();
  return changed_.wait_for(lock, limit, [&] { return settled_ >= target; });
}

void JournalWriter::Run(std::stop_token stop) {
  PruneIfDue();
  std::vector<EventRecord> batch;
  while (true) {
    bool queue_overflowed = false;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, stop, options_.batch_every, [&] { return false; });
      batch.swap(queue_);
      // Room for twice this batch, made here: a relay never waits while the queue moves.
      queue_.reserve(std::min(options_.capacity, std::max<std::size_t>(1024, 2 * batch.size())));
      queue_overflowed = std::exchange(queue_overflowed_, false);
      lost_in_batch_ = std::exchange(lost_unreported_, 0);
      if (lost_in_batch_ > 0) {
        EventRecord lost;
        lost.time_us = WallClockMicros();
        lost.outcome = Outcome::kJournalLost;
        lost.detail = std::to_string(lost_in_batch_) + " records could not be kept";
        batch.push_back(std::move(lost));
        ++taken_;
      }
    }
    WriteBatch(batch, queue_overflowed);
    PruneIfDue();
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
  }
}

void JournalWriter::WriteBatch(std::vector<EventRecord>& batch, bool queue_overflowed) {
  // An empty batch ends a full queue's trouble (the queue kept up since) and nothing else.
  if (batch.empty() && !queue_overflowed && trouble_ != Trouble::kQueueFull) return;
  bool written = true;
  std::string failure;
  if (!batch.empty()) {
    try {
      store_.Write(batch);
    } catch (const std::exception& error) {
      written = false;
      failure = error.what();
    }
  }
  const Trouble trouble = !written           ? Trouble::kStoreFails
                          : queue_overflowed ? Trouble::kQueueFull
                                             : Trouble::kNone;
  {
    // A record lost since this batch was taken keeps the journal failing.
    std::lock_guard lock(mutex_);
    failing_ = trouble != Trouble::kNone || queue_overflowed_;
  }
  // Told before the batch counts as settled, so that whoever flushed hears of it first.
  Tell(trouble, failure);
  {
    std::lock_guard lock(mutex_);
    settled_ += batch.size();
    if (!written) {
      // The records are lost, and so is the count of earlier losses they carried: both stay owed.
      const std::uint64_t records = batch.size() - (lost_in_batch_ > 0 ? 1 : 0);
      lost_unreported_ += lost_in_batch_ + records;
      lost_total_ += records;
    }
  }
  changed_.notify_all();
  batch.clear();
}

void JournalWriter::Tell(Trouble trouble, const std::string& failure) {
  const Trouble before = std::exchange(trouble_, trouble);
  if (trouble == before || !options_.on_change) return;
  switch (trouble) {
    case Trouble::kStoreFails:
      options_.on_change("the journal cannot write: " + failure);
      break;
    case Trouble::kQueueFull:
      options_.on_change("the journal's queue is full: records are lost");
      break;
    case Trouble::kNone:
      options_.on_change(before == Trouble::kStoreFails ? "the journal writes again"
                                                        : "the journal keeps up again");
      break;
  }
}

void JournalWriter::PruneIfDue() {
  if (options_.keep_days <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_prune_) return;
  next_prune_ = now + options_.prune_every;
  const std::int64_t day_us = 24LL * 3600 * 1000000;
  const std::int64_t now_us = WallClockMicros();
  // Days reaching back before 1970 keep everything (and would overflow the cutoff).
  if (options_.keep_days >= now_us / day_us) return;
  try {
    store_.Prune(now_us - options_.keep_days * day_us);
  } catch (const std::exception&) {
    // A store that cannot prune (not open yet, or locked by another program) is tried again
    // within a minute, not a day later; its writes say what fails.
    next_prune_ =
        now + std::min<std::chrono::milliseconds>(options_.prune_every, std::chrono::minutes(1));
  }
}

}  // namespace gateway
