// SIGTERM and SIGINT as events of the main loop: a handler only notes each signal on a pipe that
// the loop watches, so either front end stops by its ordinary way out, never inside a signal
// handler. No signal is blocked, so the programs the window starts (a file manager for the port
// label) stop on them as usual.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace gateway {

// From now on SIGTERM and SIGINT are caught and kept for a StopSignals; call first thing in main.
// Throws std::system_error when the pipe cannot be made.
void CatchStopSignals();

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Runs `on_stop` on the main loop for each SIGTERM or SIGINT caught, also one caught before
  // this existed. CatchStopSignals must have run.
  explicit StopSignals(std::function<void()> on_stop);
  ~StopSignals() override;

 private:
  std::function<void()> on_stop_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace gateway
