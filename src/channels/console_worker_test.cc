#include "channels/console_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "fixtures/eventually.h"

namespace gateway {
namespace {

// A job that waits until it is told to stop, noting that it ran and how it ended.
struct WaitingJobs {
  void Run(std::stop_token stop) {
    ++running;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait(lock, stop, [] { return false; });
    --running;
    ++stopped;
  }
  std::atomic<int> running{0};
  std::atomic<int> stopped{0};
};

TEST(ConsoleWorker, OneThreadRunsJobsInTheirOrder) {
  ConsoleWorker worker;
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 20; ++i) {
    worker.Post([&, i](std::stop_token) {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  worker.WaitIdle();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
}

TEST(ConsoleWorker, SeveralThreadsRunJobsAtOnceAndACancelStopsEveryOne) {
  ConsoleWorker worker(3);
  WaitingJobs jobs;
  for (int i = 0; i < 4; ++i) worker.Post([&](std::stop_token stop) { jobs.Run(stop); });
  ASSERT_TRUE(Eventually([&] { return jobs.running == 3; }));  // the fourth waits its turn
  EXPECT_FALSE(worker.Idle());
  worker.CancelAll();
  worker.WaitIdle();
  EXPECT_EQ(jobs.stopped, 4);  // the queued one ran too, told to stop at once
  // After Stop a job still runs, at once and stopped, so that it says it ended.
  worker.Stop();
  bool stopped_at_once = false;
  worker.Post([&](std::stop_token stop) { stopped_at_once = stop.stop_requested(); });
  EXPECT_TRUE(stopped_at_once);
}

}  // namespace
}  // namespace gateway
