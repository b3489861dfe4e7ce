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
// From now on SIGHUP is caught too and kept for a StopSignals' reload, instead of ending the
// program (the service's "read your files again"). CatchStopSignals must have run.
void CatchReloadSignal();

class StopSignals : public QObject {
  Q_OBJECT

 public:
  // Runs `on_stop` on the main loop for each SIGTERM or SIGINT caught, also one caught before
  // this existed, and `on_reload` for each SIGHUP once CatchReloadSignal has run. CatchStopSignals
  // must have run.
  explicit StopSignals(std::function<void()> on_stop, std::function<void()> on_reload = {});
  ~StopSignals() override;

 private:
  std::function<void()> on_stop_;
  std::function<void()> on_reload_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace gateway
