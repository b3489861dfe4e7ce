/*
 * One mutex guards the armed flag, target, change counter and callback. Arm and Disarm bump the
 * counter. ConsumeIfMatches disarms under the lock and sends without it; on a throw it re-arms
 * only when that counter is unchanged.
 */
#include "channels/poll_request.h"

#include <utility>

namespace gateway {

void PollRequest::Arm(std::string target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
  armed_ = true;
  ++changes_;
}

void PollRequest::Disarm() {
  std::lock_guard lock(mutex_);
  armed_ = false;
  ++changes_;
}

void PollRequest::SetTarget(std::string text) {
  std::lock_guard lock(mutex_);
  // SetTarget leaves changes_ alone, so editing only the text does not stop a failed send from
  // re-arming.
  target_ = std::move(text);
}

bool PollRequest::Armed() const {
  std::lock_guard lock(mutex_);
  return armed_;
}

std::string PollRequest::Target() const {
  std::lock_guard lock(mutex_);
  return target_;
}

void PollRequest::SetOnConsumed(std::function<void(const std::string& account)> on_consumed) {
  std::lock_guard lock(mutex_);
  on_consumed_ = std::move(on_consumed);
}

bool PollRequest::ConsumeIfMatches(std::string_view account,
                                   const std::function<void()>& send_poll_reply) {
  std::function<void(const std::string& account)> on_consumed;
  unsigned long changes_when_taken = 0;
  {
    std::lock_guard lock(mutex_);
    if (!armed_ || account != target_) return false;
    armed_ = false;
    changes_when_taken = changes_;
    // The callback is copied under the lock so it can be run after the lock is released.
    on_consumed = on_consumed_;
  }
  try {
    send_poll_reply();
  } catch (...) {
    std::lock_guard lock(mutex_);
    if (changes_ == changes_when_taken) armed_ = true;
    throw;
  }
  if (on_consumed) on_consumed(std::string(account));
  return true;
}

}  // namespace gateway
