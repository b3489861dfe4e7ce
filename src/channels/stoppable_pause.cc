/*
 * Pauses on a condition variable that nobody notifies, so only the time running out or the stop
 * request ends the wait.
 */
#include "channels/stoppable_pause.h"

#include <condition_variable>
#include <mutex>

namespace gateway {

bool PauseUnlessStopped(std::chrono::milliseconds pause, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never_notified;
  std::unique_lock lock(mutex);
  // The predicate never holds, so wait_for gives false both at the time-out and on a stop;
  // stop_requested tells the two apart.
  return !never_notified.wait_for(lock, stop, pause, [] { return false; }) &&
         !stop.stop_requested();
}

}  // namespace gateway
