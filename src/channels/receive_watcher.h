// The receive events of an open serial port: a thread that waits for input and has the
// port's handler run through a dispatcher, one event at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "channels/event_dispatcher.h"

namespace gateway {

class ReceiveWatcher {
 public:
  // Pause after a handler call that left bytes waiting, before the event is raised again.
  static constexpr int kLeftBytesPauseMs = 20;

  // The handler of one event: `done` says that the event's handling has ended, whenever and on
  // whatever thread that is (the handler may hand the work on); call it exactly once.
  using Handler = std::function<void(int count, std::function<void()> done)>;

  // Starts watching `fd`, which must stay open until Stop() has returned. Each arrival of
  // input posts `handler(waiting_bytes, done)` to `dispatcher`; the next arrival is looked at
  // only after `done`. Input that arrived while an event was handled raises one more event
  // after it, even when the handling read it already (that event then finds nothing):
  // `bytes_read` counts every byte the owner has read from `fd` so far, which tells what came
  // meanwhile.
  ReceiveWatcher(int fd, Handler handler, EventDispatcher& dispatcher,
                 const std::atomic<std::uint64_t>& bytes_read);
  ~ReceiveWatcher();  // Stop()
  ReceiveWatcher(const ReceiveWatcher&) = delete;
  ReceiveWatcher& operator=(const ReceiveWatcher&) = delete;

  // Ends the watcher without waiting for an event that is queued or being handled, so it may be
  // called from inside the handling. A queued call that runs afterwards does nothing.
  void Stop();

 private:
  struct Shared;
  static void Run(std::shared_ptr<Shared> shared, int fd, EventDispatcher* dispatcher,
                  const std::atomic<std::uint64_t>* bytes_read);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace gateway
