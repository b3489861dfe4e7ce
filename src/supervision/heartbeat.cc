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
    return {};
  }
  if (period < 0) return {};  // no timer runs at a negative interval
  if (period == 0) return {HeartbeatInterval::Action::kStop, 0};
  if (period == current_interval_ms) return {};
  return {HeartbeatInterval::Action::kRestart, period};
}

std::string LinkTestPeriodAtStart(std::string_view stored_period) {
  if (ReadSignedDecimal(stored_period) < kShortestStartupPeriod) return kStartupPeriodReplacement;
  return std::string(stored_period);
}

LinkTest::LinkTest(GatewayState& state, ConsoleExchange& console)
    : state_(state), console_(console) {}

std::optional<LinkTest::Result> LinkTest::Run(bool connected, bool enabled) {
  if (!connected) return std::nullopt;
  // Taken even while link tests are off: this is what reopens a port found closed.
  if (!console_.EnsureOpen()) return std::nullopt;
  if (!enabled) return std::nullopt;
  if (state_.SupervisionExchangeActive.Get() != 0 || state_.NetworkExchangeActive.load() != 0 ||
      state_.ReserveExchangeActive.load() != 0) {
    return std::nullopt;
  }
  std::unique_ptr<ConsoleSession> session = console_.BeginExchange();
  if (!session) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  Result result;
  try {
    WriteFrame(*session, kLinkTestFrame);
    result.reply = session->Read(kLinkTestReplyMax);
    state_.LinkTestReply.Set(result.reply);
    state_.LinkTestPassed = 0;
    ++completed_;
    if (!result.reply.empty()) {
      if (!IsAcknowledgement(result.reply)) {
        result.second_frame = true;
        WriteFrame(*session, kSecondLinkTestFrame);
      }
      state_.LinkTestPassed = -1;
    }
  } catch (const std::exception&) {
    // The link test drops its own console failures: the gateway stays connected.
    result.failed = true;
  }
  result.took_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace gateway
