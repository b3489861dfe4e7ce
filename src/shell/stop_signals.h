// SIGTERM and SIGINT as events of the main loop: the signals are blocked in every thread and read
// from a descriptor that the loop watches, so the service stops by its ordinary way out, never
// inside a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace gateway {

// Blocks SIGTERM and SIGINT in the calling thread and the threads it starts from now on; call
// first thing in main, before any thread exists.
void BlockStopSignals();

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Runs `on_stop` on the main loop for each SIGTERM or SIGINT that comes (they must be blocked
  // already). Throws std::system_error when no signal descriptor can be made.
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals() override;

 private:
  int fd_ = -1;
  std::function<void()> on_stop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace gateway
