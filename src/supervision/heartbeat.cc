/*
 * Decides what the link-test timer does with a period text, sets the period used at start, and
 * runs and applies one link test. Exchange runs on the console worker inside one session, so the
 * first frame, the read and any second frame come from a single exchange. Apply then turns the
 * Result into the passed flag and the count on the main thread.
 */
#include "supervision/heartbeat.h"

#include <chrono>
#include <exception>
#include <memory>

#include "frames/console_frame.h"
#include "frames/conversion_error.h"

namespace gateway {

namespace {

constexpr int kLinkTestReplyMax = 50;

}  // namespace

HeartbeatInterval DecideHeartbeatInterval(std::string_view period_text, int current_interval_ms) {
  int period = 0;
  try {
    period = ReadSignedDecimal(period_text);
  } catch (const ConversionError&) {
    // A text that ReadSignedDecimal rejects, such as "12a" or " 100", keeps the timer.
    return {};
  }
  if (period < 0) return {};  // no timer runs at a negative interval
  if (period == 0) return {HeartbeatInterval::Action::kStop, 0};
  if (period == current_interval_ms) return {};
  return {HeartbeatInterval::Action::kRestart, period};
}

std::string LinkTestPeriodAtStart(std::string_view stored_period) {
  // ConversionError is not caught here and reaches the caller; "248" and "-5" give "12345", "249"
  // stays as it is.
  if (ReadSignedDecimal(stored_period) < kShortestStartupPeriod) return kStartupPeriodReplacement;
  return std::string(stored_period);
}

LinkTest::Result LinkTest::Exchange(ConsoleExchange& console, std::stop_token stop) {
  Result result;
  std::unique_ptr<ConsoleSession> session = console.BeginExchange(stop);
  if (!session) return result;
  result.sent = true;
  const auto start = std::chrono::steady_clock::now();
  try {
    WriteFrame(*session, kLinkTestFrame);
    result.reply = session->Read(kLinkTestReplyMax);
    result.read = true;
    // Only a non-empty reply that is not exactly 4 bytes brings the second frame: 3 or 5 bytes do,
    // 4 do not.
    if (!result.reply.empty() && !IsAcknowledgement(result.reply)) {
      result.second_frame = true;
      WriteFrame(*session, kSecondLinkTestFrame);
    }
  } catch (const std::exception&) {
    // The link test drops its own console failures: the gateway stays connected.
    result.failed = true;
    // Lets the caller tell the gateway's own closing of the port from a failing console.
    result.closed_on_purpose = session->ClosedOnPurpose();
  }
  result.took_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

void LinkTest::Apply(const Result& result) {
  // A test that was stopped, or that failed before its read finished, leaves passed_ and
  // completed_ as they were.
  if (!result.read) return;
  ++completed_;
  // A failure after the read, in the second frame, makes the test fail despite the reply.
  passed_ = !result.reply.empty() && !result.failed;
}

}  // namespace gateway
