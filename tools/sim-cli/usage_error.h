// A command line a simulator cannot run with.
#pragma once

#include <stdexcept>

namespace gateway::sim_cli {

// what() says why, naming the option; the simulators end with status 2 on it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gateway::sim_cli
