// What the benchmarks share: programs they start, bounded waits, processor time and
// percentiles.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace gateway::bench {

using Clock = std::chrono::steady_clock;

// This process's processor time so far, user and system, in seconds.
double ProcessCpuSeconds();

// Checks `condition` every millisecond until it holds; false when `limit` passes first.
bool WaitFor(const std::function<bool()>& condition,
             Clock::duration limit = std::chrono::seconds(20));

// The value at quantile `q` (0.5: the median) of `samples`; 0 for no samples.
double Quantile(std::vector<double> samples, double q);

// A program started by a benchmark, its standard output going to a pipe (read by Output) or to
// /dev/null. Ended with SIGTERM when destroyed.
class Child {
 public:
  // Throws std::runtime_error when it cannot be started.
  Child(const std::vector<std::string>& arguments, bool capture);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Everything the child writes until it ends.
  std::string Output();
  // Waits for the end; its exit status, or -1 when it did not exit normally.
  int Wait();
  // Its process id while it runs.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

}  // namespace gateway::bench
