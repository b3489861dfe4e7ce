// Jobs that wait for the console, off the thread that decides on them: the main thread's (a
// reserve relay, a fault or restore report, a link test, the operator's test frame) run on one
// thread, one after the other, so that the main thread never waits for the console; the DC-09
// events run on a few threads, so that several of them wait for the console link at once, in
// their order among the other waiters. Each job takes the console link itself and hands its
// result on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace gateway {

class ConsoleWorker {
 public:
  // A job is told when to stop: at once, a queued one whose stop came before its turn (it
  // should only say that it ended), or during its wait for the link and its reads.
  using Job = std::function<void(std::stop_token stop)>;

  // Runs the jobs on `threads` threads, taking them in the order they were posted.
  explicit ConsoleWorker(int threads = 1);
  // Stop().
  ~ConsoleWorker();
  ConsoleWorker(const ConsoleWorker&) = delete;
  ConsoleWorker& operator=(const ConsoleWorker&) = delete;

  // Queues `job` behind the others and returns at once; after Stop the job runs at once on the
  // calling thread with its stop requested, so that it still says it ended.
  void Post(Job job);
  // Asks the jobs under way and every job queued now to stop; each still runs, stopped, in its
  // turn. Returns at once.
  void CancelAll();
  // CancelAll, then waits until every job has run and ends the threads.
  void Stop();
  // Whether no job is queued or running.
  bool Idle() const;
  // Waits until no job is queued or running.
  void WaitIdle() const;

 private:
  struct Queued {
    Job job;
    std::stop_source stop;
  };

  void Run();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Queued> queue_;
  // The stops of the jobs under way.
  std::list<std::stop_source> running_;
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace gateway
