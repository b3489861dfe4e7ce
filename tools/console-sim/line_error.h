// Why the simulator cannot take its end of the line: the text it prints before it ends.
#pragma once

#include <stdexcept>

namespace gateway::console_sim {

// A line that cannot be made, opened or set up; what() is the reason for the operator.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace gateway::console_sim
