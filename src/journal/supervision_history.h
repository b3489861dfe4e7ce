// What the journal tells the supervision at a start: when each account was last heard, and the
// last fault or restore report that went out for it. One query that searches the account index
// per account, so that a start over months of records takes a moment, not a walk of the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace gateway {

// A kind of record (channel and outcome, as the journal names them) in which its account was
// heard: the relay had accepted the message and reset the object's silence, whatever the console
// then made of it.
struct HeardRecordKind {
  std::string_view channel;
  std::string_view outcome;
};

// Every kind of record that means "heard". A channel that relays messages adds its own here.
// The network relay's not-acknowledged and console-failure records include the few messages that
// the console link never took (the gateway stopping, the console failing at that moment): their
// communicator was there all the same.
inline constexpr HeardRecordKind kHeardRecords[] = {
    {"network", "acknowledged"},
    {"network", "poll-reply"},
    {"network", "untranslated-acknowledged"},
    {"network", "not-acknowledged"},
    {"network", "conversion-error"},
    {"network", "console-failure"},
    {"reserve", "acknowledged"},
    {"reserve", "untranslated-acknowledged"},
    {"reserve", "not-acknowledged"},
    {"reserve", "conversion-error"},
    {"reserve", "console-failure"},
    // SIA DC-09 messages carry the console's object number in their account column; rejected,
    // refused and not-understood ones were never taken for an object's message.
    {"dc09", "acknowledged"},
    {"dc09", "untranslated-acknowledged"},
    {"dc09", "duplicate-acknowledged"},
    {"dc09", "not-acknowledged"},
    {"dc09", "conversion-error"},
    {"dc09", "console-failure"},
};

// One fault or restore report as the journal keeps it.
struct ReportRecord {
  std::int64_t time_us = 0;   // when its frame went out
  std::string detail;         // what it reported ("fault" or "restore"), as recorded
  bool acknowledged = false;  // the console acknowledged it
};

// What the journal knows of one account.
struct AccountHistory {
  std::optional<std::int64_t> heard_us;  // the newest record in which it was heard
  std::optional<ReportRecord> report;    // its last report that can still stand (see below)
};

// Reads the journal at `path` (beside its writer) for `accounts`: for each, the newest record in
// which it was heard (kHeardRecords) and its newest fault or restore report, acknowledged or not.
// The report is looked for back to the hearing that came more than `answered_within_us` before
// the newest one: a fault whose object is heard is answered by a restore within that time, so
// that a report before such a hearing no longer stands (and the search stays short for an
// object heard every day for months). Accounts the journal has no such record of are left out.
// Throws std::runtime_error naming the journal and the reason when it cannot be read.
std::unordered_map<std::string, AccountHistory> ReadSupervisionHistory(
    const std::string& path, const std::vector<std::string>& accounts,
    std::int64_t answered_within_us);

// How SQLite runs that query on the journal at `path`, one step a line (EXPLAIN QUERY PLAN):
// what the tests and the benchmark check searches the account index and scans no table.
std::string SupervisionHistoryPlan(const std::string& path);

}  // namespace gateway
