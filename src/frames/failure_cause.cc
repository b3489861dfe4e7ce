/*
 * Extracts the cause of failures derived from FailureWithCause and appends it in brackets to
 * what(). Other exceptions, and those whose cause is empty, give their text alone.
 */
#include "frames/failure_cause.h"

namespace gateway {

std::string CauseOf(const std::exception& failure) {
  if (const auto* explained = dynamic_cast<const FailureWithCause*>(&failure)) {
    return explained->Cause();
  }
  return "";
}

std::string TextWithCause(const std::exception& failure) {
  const std::string cause = CauseOf(failure);
  if (cause.empty()) return failure.what();
  return std::string(failure.what()) + " (" + cause + ")";
}

}  // namespace gateway
