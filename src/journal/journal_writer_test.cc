#include "journal/journal_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/eventually.h"

namespace gateway {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A store the test controls: it can hold every write until released, or fail.
class FakeStore : public JournalStore {
 public:
  void Write(const std::vector<EventRecord>& records) override {
    std::unique_lock lock(mutex_);
    ++writes_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (failing_) throw std::runtime_error("disk full");
    kept_.insert(kept_.end(), records.begin(), records.end());
  }
  std::int64_t Prune(std::int64_t time_us) override {
    std::lock_guard lock(mutex_);
    pruned_before_.push_back(time_us);
    return 0;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  // Waits until a write has begun (and is held).
  bool WaitWriting() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return writes_ > 0; });
  }
  void SetFailing(bool failing) {
    std::lock_guard lock(mutex_);
    failing_ = failing;
  }
  std::vector<EventRecord> Kept() {
    std::lock_guard lock(mutex_);
    return kept_;
  }
  std::vector<std::int64_t> PrunedBefore() {
    std::lock_guard lock(mutex_);
    return pruned_before_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool failing_ = false;
  int writes_ = 0;
  std::vector<EventRecord> kept_;
  std::vector<std::int64_t> pruned_before_;
};

EventRecord Numbered(int n) {
  EventRecord record;
  record.channel = Channel::kNetwork;
  record.outcome = Outcome::kAcknowledged;
  record.connection = n;
  return record;
}

TEST(JournalWriter, KeepsEveryRecordInOrder) {
  FakeStore store;
  JournalWriter writer(store, {});
  for (int n = 1; n <= 1000; ++n) writer.Record(Numbered(n));
  ASSERT_TRUE(writer.Flush());
  const std::vector<EventRecord> kept = store.Kept();
  ASSERT_EQ(kept.size(), 1000u);
  for (int n = 1; n <= 1000; ++n) EXPECT_EQ(kept[n - 1].connection, n);
  EXPECT_FALSE(writer.Failing());
  EXPECT_EQ(writer.Lost(), 0u);
}

// The relays never wait for the disk: with the store stuck, recording stays instant, a full
// queue loses records, and the count of them is recorded once the store writes again.
TEST(JournalWriter, StalledStoreHoldsUpNoRecordingAndTheLossIsCounted) {
  FakeStore store;
  store.Hold();
  std::mutex mutex;
  std::vector<std::string> told;  // each text, with whether the writer said it failed then
  JournalWriter* writing = nullptr;
  JournalWriterOptions options;
  options.capacity = 100;
  options.batch_every = 10ms;
  options.on_change = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    told.push_back(text + (writing->Failing() ? " (failing)" : " (ok)"));
  };
  JournalWriter writer(store, options);
  writing = &writer;
  writer.Record(Numbered(0));
  ASSERT_TRUE(store.WaitWriting());  // the writer is stuck in the store now
  const auto start = Clock::now();
  for (int n = 1; n <= 10000; ++n) writer.Record(Numbered(n));
  const auto took = Clock::now() - start;
  EXPECT_LT(took, 2s) << "recording waited for the stuck store";
  EXPECT_EQ(writer.Lost(), 9900u);  // 100 waited, the rest were lost
  EXPECT_TRUE(writer.Failing());    // at once, while the writer is still stuck

  store.Release();
  ASSERT_TRUE(writer.Flush());
  ASSERT_TRUE(writer.Flush());  // the count of the loss is written by the next batch
  const std::vector<EventRecord> kept = store.Kept();
  ASSERT_EQ(kept.size(), 1u + 100u + 1u);
  EXPECT_EQ(kept.back().outcome, Outcome::kJournalLost);
  EXPECT_EQ(kept.back().detail, "9900 records could not be kept");

  // The full queue was told once, and its end once the writer kept up.
  EXPECT_TRUE(Eventually([&] {
    std::lock_guard lock(mutex);
    return told.size() >= 2;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(told,
            (std::vector<std::string>{"the journal's queue is full: records are lost (failing)",
                                      "the journal keeps up again (ok)"}));
}

TEST(JournalWriter, FailingStoreIsToldOnceAndItsLossRecordedWhenItWritesAgain) {
  FakeStore store;
  std::mutex mutex;
  std::vector<std::string> told;
  JournalWriterOptions options;
  options.batch_every = 10ms;
  options.on_change = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    told.push_back(text);
  };
  JournalWriter writer(store, options);
  store.SetFailing(true);
  for (int round = 0; round < 3; ++round) {
    writer.Record(Numbered(round));
    ASSERT_TRUE(writer.Flush());
  }
  EXPECT_TRUE(writer.Failing());
  EXPECT_EQ(writer.Lost(), 3u);

  store.SetFailing(false);
  writer.Record(Numbered(7));
  ASSERT_TRUE(writer.Flush());
  EXPECT_FALSE(writer.Failing());
  // The count may go in a batch of its own, before the record or with it.
  std::vector<EventRecord> kept = store.Kept();
  ASSERT_EQ(kept.size(), 2u);
  if (kept[0].outcome == Outcome::kJournalLost) std::swap(kept[0], kept[1]);
  EXPECT_EQ(kept[0].connection, 7);
  EXPECT_EQ(kept[1].outcome, Outcome::kJournalLost);
  EXPECT_EQ(kept[1].detail, "3 records could not be kept");
  std::lock_guard lock(mutex);
  EXPECT_EQ(told, (std::vector<std::string>{"the journal cannot write: disk full",
                                            "the journal writes again"}));
}

TEST(JournalWriter, PrunesAgainEachPeriodWhileItRuns) {
  FakeStore store;
  JournalWriterOptions options;
  options.keep_days = 1;
  options.batch_every = 10ms;
  options.prune_every = 50ms;
  JournalWriter writer(store, options);
  EXPECT_TRUE(Eventually([&] { return store.PrunedBefore().size() >= 3; }));
  const std::vector<std::int64_t> pruned = store.PrunedBefore();
  EXPECT_LT(pruned[0], pruned[2]);  // each time from the clock of that moment
}

// Days reaching back before 1970 keep everything: no cutoff wraps round into the future.
TEST(JournalWriter, KeepingMoreDaysThanTheClockHasPrunesNothing) {
  FakeStore store;
  JournalWriterOptions options;
  options.keep_days = 999999999;
  {
    JournalWriter writer(store, options);
    writer.Record(Numbered(1));
  }
  EXPECT_EQ(store.Kept().size(), 1u);
  EXPECT_TRUE(store.PrunedBefore().empty());
}

TEST(JournalWriter, PrunesOldRecordsAtStartAndWritesWhatWaitsAtTheEnd) {
  FakeStore store;
  JournalWriterOptions options;
  options.keep_days = 90;
  options.batch_every = 10s;  // only the end writes
  const std::int64_t before = WallClockMicros();
  {
    JournalWriter writer(store, options);
    writer.Record(Numbered(1));
  }
  EXPECT_EQ(store.Kept().size(), 1u);
  const std::vector<std::int64_t> pruned = store.PrunedBefore();
  ASSERT_FALSE(pruned.empty());
  const std::int64_t ninety_days_us = 90LL * 24 * 3600 * 1000000;
  EXPECT_NEAR(static_cast<double>(pruned.front()), static_cast<double>(before - ninety_days_us),
              60e6);
}

}  // namespace
}  // namespace gateway
