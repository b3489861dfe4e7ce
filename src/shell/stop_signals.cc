/*
 * Turns SIGTERM and SIGINT, and SIGHUP once asked, into events of the main loop. The handler
 * writes the signal number as one byte into a non-blocking pipe. A StopSignals watches the pipe's
 * read end with a QSocketNotifier and calls its callbacks from the loop. CatchStopSignals must run
 * first, because it makes the pipe that the other two need; a signal caught before a StopSignals
 * exists waits in the pipe.
 */
#include "shell/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace gateway {
namespace {

// Both ends stay -1 until CatchStopSignals has run, and the other functions test for that.
int caught_read_fd = -1;
int caught_write_fd = -1;

extern "C" void NoteStopSignal(int signal_number) {
  // The write can change errno under the code the signal interrupted, so errno is put back.
  const int saved_errno = errno;
  const char noted = static_cast<char>(signal_number);
  // A full pipe already holds a stop that is not yet answered: this one adds nothing.
  [[maybe_unused]] const ssize_t ignored = ::write(caught_write_fd, &noted, 1);
  errno = saved_errno;
}

}  // namespace

void CatchStopSignals() {
  // A second call keeps the first pipe and handlers.
  if (caught_write_fd >= 0) return;
  int fds[2];
  // With O_NONBLOCK, a full pipe drops the byte rather than blocking inside the handler; with
  // O_CLOEXEC, started programs do not inherit the pipe ends.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  caught_read_fd = fds[0];
  caught_write_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
}

void CatchReloadSignal() {
  if (caught_write_fd < 0) throw std::logic_error("CatchReloadSignal before CatchStopSignals");
  struct sigaction action {};
  action.sa_handler = NoteStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &action, nullptr);
}

StopSignals::StopSignals(std::function<void()> on_stop, std::function<void()> on_reload)
    : on_stop_(std::move(on_stop)), on_reload_(std::move(on_reload)) {
  if (caught_read_fd < 0) throw std::logic_error("StopSignals before CatchStopSignals");
  notifier_ = std::make_unique<QSocketNotifier>(caught_read_fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char noted[16];
    ssize_t count;
    // Reads up to 16 bytes at a time until the pipe is empty, so several signals are handled in
    // one activation; each byte other than SIGHUP runs on_stop_, and a SIGHUP with no on_reload_
    // is dropped.
    while ((count = ::read(caught_read_fd, noted, sizeof noted)) > 0) {
      for (ssize_t i = 0; i < count; ++i) {
        if (noted[i] != SIGHUP) {
          on_stop_();
        } else if (on_reload_) {
          on_reload_();
        }
      }
    }
  });
}

StopSignals::~StopSignals() = default;

}  // namespace gateway
