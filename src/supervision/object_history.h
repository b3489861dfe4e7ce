// What a station's history says of one supervised object when the gateway starts again, as
// plain values, and the supervision state it gives: a restart neither forgets how long an object
// has been silent nor reports a fault the console already has.
#pragma once

#include <cstdint>
#include <optional>

#include "supervision/object_table.h"

namespace gateway {

struct ObjectHistory {
  // When the object was last heard (wall clock, microseconds since 1970); none: never.
  std::optional<std::int64_t> heard_us;
  // Its last fault or restore report that went out, acknowledged or not.
  struct Report {
    std::int64_t time_us = 0;
    bool fault = false;  // a fault report; else a restore report
    bool acknowledged = false;
  };
  std::optional<Report> report;
};

// Sets `record`'s silence and fault state to what `history` gives at `now_us`:
// - silence: the time since it was last heard (the gateway's stopped time included, for the
//   object was not heard meanwhile), as whole minutes and the seconds over, capped at its limit
//   and at kMaxMinutes (where the counter stops); never heard: 0, as a first start has it;
// - in fault: when its last report was a fault the console acknowledged, or a restore it did
//   not (a fault goes out only for an object not in fault, a restore only for one in fault);
// - heard since its fault: heard after that report, or waiting for a restore already tried.
// Its account, number and limit stay.
void RestoreFromHistory(ObjectRecord& record, const ObjectHistory& history, std::int64_t now_us);

}  // namespace gateway
