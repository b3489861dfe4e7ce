// A pause that a stop ends early: the threads that wait on purpose (a relay before its read, the
// test frame before its reply) must not hold up a Disconnect or the end of the program.
#pragma once

#include <chrono>
#include <stop_token>

namespace gateway {

// Waits `pause`; false when `stop` is requested first (then at once).
bool PauseUnlessStopped(std::chrono::milliseconds pause, std::stop_token stop);

}  // namespace gateway
