/*
 * Restores an ObjectTable's supervision state from the journal at start-up. It gathers the
 * distinct accounts of records that carry an object number and asks ReadSupervisionHistory for all
 * their histories in one call. It then walks the table again, converting each account's history
 * with HistoryOf and applying it to every matching record through RestoreFromHistory. A
 * std::exception from the read comes before any record is changed, so the table stays as loaded
 * and the exception's text becomes the log line.
 */
#include "gateway/supervision_restore.h"

#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "journal/supervision_history.h"
#include "supervision/object_history.h"

namespace gateway {
namespace {

// The journal's account history as the supervision takes it; none for a record that is no
// report this gateway writes.
std::optional<ObjectHistory> HistoryOf(const AccountHistory& account) {
  ObjectHistory history;
  history.heard_us = account.heard_us;
  if (const std::optional<ReportRecord>& report = account.report) {
    const bool fault = report->detail == kFaultReportDetail;
    // A report whose detail is neither the fault nor the restore text makes the whole account
    // skipped, not restored with its hearing time alone.
    if (!fault && report->detail != kRestoreReportDetail) return std::nullopt;
    // The flag is true for a fault report and false for a restore, and the console's
    // acknowledgment travels with it.
    history.report = ObjectHistory::Report{report->time_us, fault, report->acknowledged};
  }
  return history;
}

}  // namespace

SupervisionRestore RestoreSupervisionFromJournal(ObjectTable& table,
                                                 const std::string& journal_path,
                                                 std::int64_t now_us) {
  SupervisionRestore restore;
  if (journal_path.empty()) {
    restore.text = "supervision starts from zero: no journal is kept";
    return restore;
  }
  const std::size_t count = table.RecordCount();
  std::vector<std::string> accounts;
  std::unordered_set<std::string> asked;
  for (std::size_t i = 0; i < count; ++i) {
    ObjectRecord record = table.Record(i);
    // The insert succeeds only on an account's first appearance, so an account listed twice is
    // asked for once.
    if (record.object_number && asked.insert(record.account).second) {
      accounts.push_back(std::move(record.account));
    }
  }
  std::unordered_map<std::string, AccountHistory> histories;
  try {
    histories = ReadSupervisionHistory(
        journal_path, accounts,
        std::chrono::duration_cast<std::chrono::microseconds>(kRestoreAnsweredWithin).count());
  } catch (const std::exception& failure) {
    restore.text = std::string("supervision starts from zero: ") + failure.what();
    return restore;
  }
  int supervised = 0;
  int heard = 0;
  int in_fault = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const ObjectRecord record = table.Record(i);
    // Records without an object number are neither counted as supervised nor restored.
    if (!record.object_number) continue;
    ++supervised;
    const auto found = histories.find(record.account);
    if (found == histories.end()) continue;
    const std::optional<ObjectHistory> history = HistoryOf(found->second);
    if (!history) continue;
    if (history->heard_us) ++heard;
    // Each record of a duplicated account gets the same history and is counted separately in
    // supervised, heard and in_fault.
    table.UpdateRecord(i, [&](ObjectRecord& restored) {
      RestoreFromHistory(restored, *history, now_us);
      // The fault count comes from the record as RestoreFromHistory left it, not from the
      // history's report.
      if (restored.fault_reported) ++in_fault;
    });
  }
  restore.read = true;
  restore.text = "supervision from the journal: " + std::to_string(heard) + " of " +
                 std::to_string(supervised) + " objects heard before, " + std::to_string(in_fault) +
                 " in fault";
  return restore;
}

}  // namespace gateway
