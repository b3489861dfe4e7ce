// What a start keeps of the supervision before it: each listed object's silence and fault state
// taken from this station's journal, so that a restart (an upgrade, a reboot, the watchdog)
// neither counts an object's silence from zero nor reports a fault the console already has.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "supervision/object_table.h"

namespace gateway {

// What a fault or restore report's journal record says it reported.
inline constexpr char kFaultReportDetail[] = "fault";
inline constexpr char kRestoreReportDetail[] = "restore";

// While the gateway runs, a fault whose object is heard again gets its restore within seconds, or
// within the time a long queue of reports takes: the journal is searched for reports back to the
// hearing that came this long before the last one (see ReadSupervisionHistory).
inline constexpr std::chrono::hours kRestoreAnsweredWithin{1};

struct SupervisionRestore {
  bool read = false;  // the journal was read; else every object starts from zero
  std::string text;   // one line for the log, either way
};

// After the object list is loaded and before the first tick: the silence and fault state of
// every record that takes part in supervision, from the journal at `journal_path` at `now_us`
// (RestoreFromHistory). A journal that is off (an empty path) or cannot be read leaves the table
// as loaded. Throws nothing.
SupervisionRestore RestoreSupervisionFromJournal(ObjectTable& table,
                                                 const std::string& journal_path,
                                                 std::int64_t now_us);

}  // namespace gateway
