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
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, stop, options_.batch_every, [&] { return false; });
      batch.swap(queue_);
      // Room for twice this batch, made here: a relay never waits while the queue moves.
      queue_.reserve(std::min(options_.capacity, std::max<std::size_t>(1024, 2 * batch.size())));
      if (lost_unreported_ > 0) {
        EventRecord lost;
        lost.time_us = WallClockMicros();
        lost.outcome = Outcome::kJournalLost;
        lost.detail = std::to_string(lost_unreported_) + " records could not be kept";
        batch.push_back(std::move(lost));
        lost_unreported_ = 0;
        ++taken_;
      }
    }
    WriteBatch(batch);
    PruneIfDue();
    if (stop.stop_requested()) {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
    }
  }
}

void JournalWriter::WriteBatch(std::vector<EventRecord>& batch) {
  if (batch.empty()) return;
  bool written = false;
  std::string failure;
  try {
    store_.Write(batch);
    written = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  const bool was_failing = failing_.exchange(!written);
  {
    std::lock_guard lock(mutex_);
    settled_ += batch.size();
    if (!written) {
      // The count of an earlier loss that was in this batch stays owed.
      for (const EventRecord& record : batch) {
        if (record.outcome == Outcome::kJournalLost) {
          lost_unreported_ += std::stoull(record.detail);
        } else {
          ++lost_unreported_;
          ++lost_total_;
        }
      }
    }
  }
  changed_.notify_all();
  batch.clear();
  if (options_.on_change && written == was_failing) {
    options_.on_change(written ? "the journal writes again"
                               : "the journal cannot write: " + failure);
  }
}

void JournalWriter::PruneIfDue() {
  if (options_.keep_days <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_prune_) return;
  next_prune_ = now + options_.prune_every;
  const std::int64_t day_us = 24LL * 3600 * 1000000;
  try {
    store_.Prune(WallClockMicros() - options_.keep_days * day_us);
  } catch (const std::exception&) {
    // A store that cannot prune fails its writes too, and says so there.
  }
}

}  // namespace gateway
