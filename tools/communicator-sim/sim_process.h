// For tests: the built simulator run as a separate process, its output and exit status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gateway {

struct RunOutput {
  int status = -1;  // the exit code; -1 when it did not end by itself in time
  std::vector<std::string> out;
  std::string err;
};

// Runs the simulator with `arguments` to its end; one that is still running after `limit` is
// killed.
RunOutput RunSimulator(const std::vector<std::string>& arguments,
                       std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace gateway
