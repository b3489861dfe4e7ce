// Failures that carry, beside the text the operator has always read, their cause: what failed
// where and the system's reason (a device, a file), for logs, the journal and the status.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace gateway {

class FailureWithCause : public std::runtime_error {
 public:
  // `text` is the operator's text (what()); `cause` says what failed where, or is empty.
  explicit FailureWithCause(const std::string& text, std::string cause = "")
      : std::runtime_error(text), cause_(std::move(cause)) {}
  const std::string& Cause() const { return cause_; }

 private:
  std::string cause_;
};

// The cause `failure` carries beside its text, if it carries one.
std::string CauseOf(const std::exception& failure);

// The operator's text followed by the cause in brackets, when there is one: one line for logs,
// the journal and the status.
std::string TextWithCause(const std::exception& failure);

}  // namespace gateway
