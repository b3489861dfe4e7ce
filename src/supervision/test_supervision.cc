#include "supervision/test_supervision.h"

#include <chrono>
#include <exception>
#include <memory>
#include <utility>

#include "frames/failure_cause.h"

namespace gateway {
namespace {

constexpr int kSecondsPerMinute = 60;

enum class Due { kNothing, kFault, kRestore };

// The supervision rules, in their order; the first that holds decides.
//   1. the silence reached the limit and no fault is out: the fault is due;
//   2. a fault is out and the object was heard since it went: the restore is due;
//   3. the silence is at the limit: nothing (a fault waits for its object);
//   4. a fault is out: nothing;
//   5. otherwise the silence is counted.
// A limit of 0 is reached at once; its fault too waits for a message before its restore goes.
Due DueFor(const ObjectRecord& record) {
  const bool at_limit = record.limit && record.minutes == *record.limit;
  if (at_limit && !record.fault_reported) return Due::kFault;
  if (record.fault_reported && record.heard_since_fault) return Due::kRestore;
  return Due::kNothing;
}

}  // namespace

std::string StatusLineText(std::string_view port_name, std::string_view address,
                           std::string_view tcp_port, int connection_count) {
  std::string text;
  text.append(port_name).append(", ").append(address).append(", ").append(tcp_port);
  text.append(", соединений: ").append(std::to_string(connection_count));
  return text;
}

TestSupervision::TestSupervision(ObjectTable& table) : table_(table) {}

TestSupervision::Tick TestSupervision::RunTick(const SupervisionTickInput& input) {
  Tick tick;
  tick.status_line =
      StatusLineText(input.port_name, input.address, input.tcp_port, input.connection_count);
  if (!input.connected) return tick;

  const std::size_t count = table_.RecordCount();
  pending_.resize(count, false);
  for (std::size_t index = 0; index < count; ++index) {
    Due due = Due::kNothing;
    ObjectRecord seen;
    // Decided and counted under one lock, so a reset from a connection thread between reading
    // the counter and writing it back is never lost.
    table_.UpdateRecord(index, [&](ObjectRecord& record) {
      seen = record;
      if (!record.object_number) return;  // takes no part in supervision
      due = DueFor(record);
      const bool at_limit = record.limit && record.minutes == *record.limit;
      if (due == Due::kNothing && !at_limit && !record.fault_reported) {
        record.minutes = AdvanceMinutes(
            record.minutes, (second_counter_ + record.minute_phase) % kSecondsPerMinute);
      }
    });
    if (due == Due::kNothing || pending_[index]) continue;
    pending_[index] = true;
    const bool fault = due == Due::kFault;
    tick.due.push_back(
        DueReport{index, seen.account, fault,
                  fault ? FaultFrame(*seen.object_number) : RestoreFrame(*seen.object_number)});
  }
  const int next = second_counter_ + 1;
  second_counter_ = next >= kSecondsPerMinute ? 0 : next;
  return tick;
}

ReportExchange TestSupervision::Exchange(ConsoleExchange& console, ObjectTable& table,
                                         const DueReport& report, std::stop_token stop) {
  ReportExchange exchange;
  exchange.object = report.object;
  exchange.fault = report.fault;
  exchange.frame = report.frame;
  std::unique_ptr<ConsoleSession> session = console.BeginExchange(stop);
  if (!session) return exchange;
  // The tick decided a moment ago; a message from the object since then can have made the
  // report needless (a fault whose object is heard goes back to counting, unreported). A fault
  // that goes out waits for a message after it before its restore.
  bool still_due = false;
  table.UpdateRecord(report.index, [&](ObjectRecord& record) {
    still_due = DueFor(record) == (report.fault ? Due::kFault : Due::kRestore);
    if (still_due && report.fault) record.heard_since_fault = false;
  });
  if (!still_due) return exchange;

  exchange.sent = true;
  const auto start = std::chrono::steady_clock::now();
  try {
    WriteFrame(*session, report.frame);
    ConsoleReply answer = AwaitReply(*session, stop);
    exchange.reply = std::move(answer.bytes);
    if (answer.read_failed) {
      exchange.console_failed = true;
      exchange.failure = "the console's reply could not be read";
    }
  } catch (const std::exception& failure) {
    // A failed write: nothing is acknowledged, and the failure handling follows unless the
    // gateway closed the port itself.
    exchange.console_failed = !session->ClosedOnPurpose();
    exchange.write_failed = exchange.console_failed;
    exchange.failure = TextWithCause(failure);
  }
  exchange.interrupted = session->ClosedOnPurpose() || stop.stop_requested();
  exchange.took_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return exchange;
}

void TestSupervision::Apply(const DueReport& report, const ReportExchange& exchange) {
  if (report.index < pending_.size()) pending_[report.index] = false;
  if (!IsAcknowledgement(exchange.reply)) return;
  table_.UpdateRecord(report.index,
                      [&](ObjectRecord& record) { record.fault_reported = report.fault; });
}

}  // namespace gateway
