// The console's turn for what the main thread decides: one thread that runs jobs one after the
// other (a reserve relay, a fault or restore report, a link test, the operator's test frame), so
// that the main thread never waits for the console. Each job takes the console link itself, at
// the first rank, and hands its result back to the main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace gateway {

class ConsoleWorker {
 public:
  // A job is told when to stop: at once, a queued one whose stop came before its turn (it
  // should only say that it ended), or during its wait for the link and its reads.
  using Job = std::function<void(std::stop_token stop)>;

  ConsoleWorker();
  // Stop().
  ~ConsoleWorker();
  ConsoleWorker(const ConsoleWorker&) = delete;
  ConsoleWorker& operator=(const ConsoleWorker&) = delete;

  // Queues `job` behind the others and returns at once; after Stop the job runs at once on the
  // calling thread with its stop requested, so that it still says it ended.
  void Post(Job job);
  // Asks the job under way and every job queued now to stop; each still runs, stopped, in its
  // turn. Returns at once.
  void CancelAll();
  // CancelAll, then waits until every job has run and ends the thread.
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
  // The stop of the job under way, while one runs.
  std::stop_source running_stop_;
  bool running_ = false;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace gateway
