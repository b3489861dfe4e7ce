// The operator's poll request: one object whose next acknowledged network message is answered
// with the poll reply instead of the acknowledgement. Armed and changed on the main thread,
// consumed by connection threads.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace gateway {

class PollRequest {
 public:
  // Arms the request for `target`, the text of the poll edit.
  void Arm(std::string target);
  // Leaves the request unarmed; a request already consumed stays so.
  void Disarm();
  // Follows the poll edit's text: an armed request compares with the edit as it is now.
  void SetTarget(std::string text);
  bool Armed() const;
  std::string Target() const;

  // Run once per consumption with the account that consumed it, on the consuming thread, after
  // the lock is released (so it may call back into this object).
  void SetOnConsumed(std::function<void(const std::string& account)> on_consumed);

  // When armed and `account` equals the target: disarms, runs `send_poll_reply` (without the
  // lock) and, once it has returned, the consumption callback, and returns true. Otherwise
  // changes nothing and returns false. Of several threads racing for one armed request exactly
  // one gets it. A `send_poll_reply` that throws has not polled the object: the request is armed
  // again (unless the operator armed or disarmed it meanwhile) and the failure propagates.
  bool ConsumeIfMatches(std::string_view account, const std::function<void()>& send_poll_reply);

 private:
  mutable std::mutex mutex_;
  bool armed_ = false;
  // Counts the operator's arming and disarming, so that a consumption that must be undone can
  // tell whether the operator has changed the request since.
  unsigned long changes_ = 0;
  std::string target_;
  std::function<void(const std::string& account)> on_consumed_;
};

}  // namespace gateway
