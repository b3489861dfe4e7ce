#include "supervision/object_history.h"

#include <algorithm>

namespace gateway {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;
constexpr std::int64_t kSecondsPerMinute = 60;

}  // namespace

void RestoreFromHistory(ObjectRecord& record, const ObjectHistory& history, std::int64_t now_us) {
  record.minutes = 0;
  record.minute_phase = 0;
  if (history.heard_us) {
    // A clock set back since then gives no negative silence.
    const std::int64_t seconds =
        std::max<std::int64_t>(0, now_us - *history.heard_us) / kMicrosPerSecond;
    // The live counter stops at the limit (and a count past it would never meet it again).
    const int cap = std::min(record.limit.value_or(kMaxMinutes), kMaxMinutes);
    if (seconds / kSecondsPerMinute >= cap) {
      record.minutes = cap;
    } else {
      record.minutes = static_cast<int>(seconds / kSecondsPerMinute);
      record.minute_phase = static_cast<int>(seconds % kSecondsPerMinute);
    }
  }
  const std::optional<ObjectHistory::Report>& report = history.report;
  record.fault_reported = report && report->fault == report->acknowledged;
  const bool heard_after_report =
      history.heard_us && (!report || *history.heard_us > report->time_us);
  const bool restore_tried = report && !report->fault && !report->acknowledged;
  record.heard_since_fault = heard_after_report || restore_tried;
}

}  // namespace gateway
