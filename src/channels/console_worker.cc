/*
 * Runs posted jobs on a fixed set of threads in post order, each job carrying its own stop source.
 * Run moves a job from the queue into running_ so that CancelAll can reach it. Stop cancels
 * everything, and the threads then drain the queue before they exit.
 */
#include "channels/console_worker.h"

#include <utility>

namespace gateway {

ConsoleWorker::ConsoleWorker(int threads) {
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

ConsoleWorker::~ConsoleWorker() { Stop(); }

void ConsoleWorker::Post(Job job) {
  std::unique_lock lock(mutex_);
  if (ending_) {
    // The job runs outside the lock, so a job that posts again cannot deadlock.
    lock.unlock();
    std::stop_source stopped;
    stopped.request_stop();
    job(stopped.get_token());
    return;
  }
  queue_.push_back({std::move(job), std::stop_source()});
  // This wakes every waiter, because WaitIdle shares this condition variable with the threads.
  changed_.notify_all();
}

void ConsoleWorker::CancelAll() {
  std::lock_guard lock(mutex_);
  for (std::stop_source& running : running_) running.request_stop();
  for (Queued& queued : queue_) queued.stop.request_stop();
}

void ConsoleWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (ending_) return;
    ending_ = true;
  }
  // CancelAll takes the lock itself, so it must come after the block above.
  CancelAll();
  changed_.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool ConsoleWorker::Idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && running_.empty();
}

void ConsoleWorker::WaitIdle() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && running_.empty(); });
}

void ConsoleWorker::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;  // ending, and every job has had its turn
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    // A list iterator stays valid while other threads insert or erase their own entries.
    const auto running = running_.insert(running_.end(), next.stop);
    lock.unlock();
    next.job(next.stop.get_token());
    lock.lock();
    running_.erase(running);
    // This wakes WaitIdle once the queue and running_ may both be empty.
    changed_.notify_all();
  }
}

}  // namespace gateway
